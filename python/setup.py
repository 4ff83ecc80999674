# Builds vxmex._core, the binding over the C++ kernels.
#
# The kernels are header-only.  They are taken from the repository this
# folder sits in, laid out under build/include/vxmex/ as `cmake --install`
# lays them out (the kernel folders' headers, and vxmex.h beside them), or
# from an installed tree when VXMEX_INCLUDE_DIR names its include folder
# (the one holding vxmex/).
import os
import shutil

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
kernel_folders = ("kernel", "psi", "components", "morph")


# Every build starts afresh: setuptools would otherwise keep an extension
# built from older kernel headers, as it looks only at the dates of the
# sources it compiles.
build = os.path.join(here, "build")
shutil.rmtree(build, ignore_errors=True)


def kernel_include_dir():
    installed = os.environ.get("VXMEX_INCLUDE_DIR")
    if installed:
        if not os.path.isfile(os.path.join(installed, "vxmex", "vxmex.h")):
            raise SystemExit(f"VXMEX_INCLUDE_DIR={installed} holds no vxmex/vxmex.h")
        return installed
    root = os.path.dirname(here)
    if not os.path.isfile(os.path.join(root, "kernel", "status.h")):
        raise SystemExit("the vxmex kernels are not beside this folder; set VXMEX_INCLUDE_DIR "
                         "to the include folder of an installed tree")
    staged = os.path.join(build, "include")
    target = os.path.join(staged, "vxmex")
    shutil.rmtree(target, ignore_errors=True)
    def headers_only(folder, names):
        return [n for n in names if not n.endswith(".h") and not os.path.isdir(os.path.join(folder, n))]

    for folder in kernel_folders:
        shutil.copytree(os.path.join(root, folder), os.path.join(target, folder), ignore=headers_only)
    shutil.copy2(os.path.join(root, "include", "vxmex", "vxmex.h"), os.path.join(target, "vxmex.h"))
    return staged


core = Extension(
    "vxmex._core",
    sources=["src/core.cpp"],
    include_dirs=[kernel_include_dir(), os.path.join(here, "src"), pybind11.get_include()],
    language="c++",
    extra_compile_args=["-std=c++17", "-O3", "-g0", "-fvisibility=hidden"],
    extra_link_args=["-pthread"],
)

setup(ext_modules=[core])
