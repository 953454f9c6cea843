// The text chunks: tEXt, zTXt and iTXt.
#ifndef VARNLEX_CHECKERS_TEXTCHUNKS_H
#define VARNLEX_CHECKERS_TEXTCHUNKS_H

void HandleTEXT();
void HandleZTXT();
void HandleITXT();

#endif
