// The Exif data chunk (eXIf).
#ifndef VARNLEX_CHECKERS_EXIF_H
#define VARNLEX_CHECKERS_EXIF_H

void HandleEXIF();

#endif
