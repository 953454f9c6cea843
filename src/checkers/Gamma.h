// The gamma (gAMA), chromaticities (cHRM) and significant bits (sBIT) chunks.
#ifndef VARNLEX_CHECKERS_GAMMA_H
#define VARNLEX_CHECKERS_GAMMA_H

void HandleGAMA();
void HandleCHRM();
void HandleSBIT();

#endif
