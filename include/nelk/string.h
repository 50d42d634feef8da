/*
 * Strings: the umbrella header of the string functions.
 *
 * Byte strings (copying, comparison, patterns, hex, allocation, hashing),
 * UTF-8 and code points, UTF-16, Latin-1 and the code page, Unicode case
 * mapping, the format engine, number parsing and string spaces each have a
 * header of their own; this one includes them all.
 */
#ifndef NELK_STRING_H
#define NELK_STRING_H

#include <nelk/types.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>
#include <nelk/utf16.h>
#include <nelk/uni.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#endif /* NELK_STRING_H */
