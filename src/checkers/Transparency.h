// The transparency (tRNS) and background (bKGD) chunks.
#ifndef VARNLEX_CHECKERS_TRANSPARENCY_H
#define VARNLEX_CHECKERS_TRANSPARENCY_H

void HandleTRNS();
void HandleBKGD();

#endif
