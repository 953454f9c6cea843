// The embedded ICC profile chunk (iCCP).
#ifndef VARNLEX_CHECKERS_COLORPROFILE_H
#define VARNLEX_CHECKERS_COLORPROFILE_H

void HandleICCP();

#endif
