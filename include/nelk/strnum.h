/* Placeholder: filled by the area that owns it. */
#ifndef NELK_STRNUM_H
#define NELK_STRNUM_H
#include <nelk/types.h>
#endif
