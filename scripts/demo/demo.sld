; demo.sld: a loader script for the virtual unit of the demo (romwell-unit).
;
; A line whose first '_' comes before any ';' is a command line; a line starting with ';' is
; a comment. Quoted texts end one character before the end of the line (the closing quote),
; and ^M in them stands for a carriage return.

; _TC: send a carriage return and wait for the loader prompt ">"; when it does not come, the
; unit is put into loader mode with the command of LoaderDefault.ini position 19 (LOADR).
_TC "^M"

; _SC: send a command to the unit, followed by a carriage return.
_SC "ver"

; _DM: show the operator a message and wait for the answer (OK in the window, Enter on a
; console).
_DM "The unit is in loader mode. demo-image.bin goes next."

; The upload: _LF names the file, _LA gives its load address (and takes its size and 16-bit
; sum), _LV its version text (DATE: the file's modification date), _LD sends the load command
; line and then the file in blocks of 2000 bytes.
_LF demo-image.bin
_LA 0x8000
_LV DATE
_LD

_DM "demo-image.bin is in the unit."
