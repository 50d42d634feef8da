/* Placeholder: filled by the area that owns it. */
#ifndef NELK_UTF16_H
#define NELK_UTF16_H
#include <nelk/types.h>
#endif
