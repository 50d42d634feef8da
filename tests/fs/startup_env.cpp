/*
 * The file-system tests run after the library's start-up (RTFileQueryInfo
 * looks a console function up through the module loader).
 */
#include "test-startup.h"
