_TC "^M"
_SC "ver"
_PC "LDR>"
_DY 5
_LP 1
_DM "Hello^MWorld"
_LF image.bin
_LA 8000
_LV date
_LD
