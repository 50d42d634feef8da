/* Placeholder: filled by the area that owns it. */
#ifndef NELK_STRSPACE_H
#define NELK_STRSPACE_H
#include <nelk/types.h>
#endif
