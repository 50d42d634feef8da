/* Placeholder: filled by the area that owns it. */
#ifndef NELK_BASE64_H
#define NELK_BASE64_H
#include <nelk/types.h>
#endif
