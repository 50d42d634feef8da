/* Placeholder: filled by the area that owns it. */
#ifndef NELK_UNI_H
#define NELK_UNI_H
#include <nelk/types.h>
#endif
