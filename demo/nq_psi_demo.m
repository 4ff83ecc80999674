% nq_psi beside Octave's own psi: a small table of psi and polygamma values.
x = [0.25 0.5 1 1.4616321449683622 2 5 10 100];
printf ("\nnq_psi: psi and polygamma values beside Octave's psi\n\n");
printf ("%10s  %23s %23s %10s\n", "x", "nq_psi(x)", "psi(x)", "|diff|/eps");
y = nq_psi (x);
p = psi (x);
for i = 1:numel (x)
  printf ("%10.6g  %23.15e %23.15e %10.2g\n", x(i), y(i), p(i), ...
          abs (y(i) - p(i)) / eps (max (abs (p(i)), 1)));
endfor
pts = [0.5 1 5];
Y = nq_psi (0:3, pts);  % one row per order, one column per point
printf ("\n%10s  %5s  %23s %23s\n", "x", "order", "nq_psi(0:3,x)", "psi(k,x)");
for j = 1:numel (pts)
  for k = 0:3
    printf ("%10.6g  %5d  %23.15e %23.15e\n", pts(j), k, Y(k + 1, j), psi (k, pts(j)));
  endfor
endfor
printf ("\nOrder 171 (171! is beyond the double range): nq_psi(171, 10) = %.15e\n", ...
        nq_psi (171, 10));
