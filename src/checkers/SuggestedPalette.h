// The suggested palette chunk (sPLT).
#ifndef VARNLEX_CHECKERS_SUGGESTEDPALETTE_H
#define VARNLEX_CHECKERS_SUGGESTEDPALETTE_H

void HandleSPLT();
void ResetSuggestedPalette();

#endif
