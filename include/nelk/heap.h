/* Placeholder: filled by the area that owns it. */
#ifndef NELK_HEAP_H
#define NELK_HEAP_H
#include <nelk/types.h>
#endif
