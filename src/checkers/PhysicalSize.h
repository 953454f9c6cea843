// The physical pixel size (pHYs) and image offset (oFFs) chunks.
#ifndef VARNLEX_CHECKERS_PHYSICALSIZE_H
#define VARNLEX_CHECKERS_PHYSICALSIZE_H

void HandlePHYS();
void HandleOFFS();

#endif
