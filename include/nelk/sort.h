/* Placeholder: filled by the area that owns it. */
#ifndef NELK_SORT_H
#define NELK_SORT_H
#include <nelk/types.h>
#endif
