// The modification time (tIME) chunk.
#ifndef VARNLEX_CHECKERS_MODIFICATIONTIME_H
#define VARNLEX_CHECKERS_MODIFICATIONTIME_H

void HandleTIME();

#endif
