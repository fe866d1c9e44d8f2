;comment
  x_SC "a;b"
_XY "a"
_
_LD
_LA 1_SC "never"
