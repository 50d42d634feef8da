/* Placeholder: filled by the area that owns it. */
#ifndef NELK_STRFORMAT_H
#define NELK_STRFORMAT_H
#include <nelk/types.h>
#endif
