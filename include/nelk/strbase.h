/* Placeholder: filled by the area that owns it. */
#ifndef NELK_STRBASE_H
#define NELK_STRBASE_H
#include <nelk/types.h>
#endif
