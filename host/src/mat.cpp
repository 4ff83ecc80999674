// libmat of the stand-in host: modules link it, as the host's loader
// expects, but use nothing from it.
