/* Placeholder: filled by the area that owns it. */
#ifndef NELK_ERRINFO_H
#define NELK_ERRINFO_H
#include <nelk/types.h>
#endif
