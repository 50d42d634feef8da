/* Placeholder: filled by the area that owns it. */
#ifndef NELK_GETOPT_H
#define NELK_GETOPT_H
#include <nelk/types.h>
#endif
