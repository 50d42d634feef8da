/* Placeholder: filled by the area that owns it. */
#ifndef NELK_UTF8_H
#define NELK_UTF8_H
#include <nelk/types.h>
#endif
