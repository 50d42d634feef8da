/*
 * kLdr status codes.  The module interpreters, the readers and the helper
 * layer answer 0 for success and a positive code from 42002 to 42102 for
 * their own failures; negative values that pass through them are runtime
 * statuses from a reader or a callback and travel back unchanged.  The
 * runtime's glue (Runtime/common/ldr/ldrkLdr.cpp) converts these codes for
 * the runtime's callers.
 */
#ifndef KLDR_KERRORS_H
#define KLDR_KERRORS_H

/** Success. */
#define KERR_SUCCESS                                0
/** First code of the kLdr range. */
#define KERR_BASE                                   42000

/* Helper layer, readers and module layer. */
#define KERR_NO_MEMORY                              42002
/** A page allocation at a fixed address was asked for. */
#define KERR_FIXED_ADDRESS_REFUSED                  42003
#define KERR_BUFFER_OVERFLOW                        42005
/** Bad record (magic or table missing), bad flags or out pointers. */
#define KERR_INVALID_PARAMETER                      42006
#define KERR_INVALID_HANDLE                         42008
/** The image UUID buffer is smaller than 16 bytes. */
#define KERR_UUID_BUFFER_TOO_SMALL                  42010
/** A reader already holds its largest number of segment mappings. */
#define KRDR_ERR_TOO_MANY_MAPPINGS                  42020

/* Format sniffing. */
#define KLDR_ERR_UNKNOWN_FORMAT                     42023
#define KLDR_ERR_MZ_NOT_SUPPORTED                   42024
#define KLDR_ERR_NE_NOT_SUPPORTED                   42025
#define KLDR_ERR_LX_NOT_SUPPORTED                   42026
#define KLDR_ERR_LE_NOT_SUPPORTED                   42027
#define KLDR_ERR_PE_NOT_SUPPORTED                   42028
#define KLDR_ERR_ELF_NOT_SUPPORTED                  42029
#define KLDR_ERR_INVALID_EXE_SIGNATURE              42030
#define KLDR_ERR_AOUT_NOT_SUPPORTED                 42032

/* Common module-interpreter codes. */
#define KLDR_ERR_MODULE_NOT_FOUND                   42034
#define KLDR_ERR_PREREQUISITE_MODULE_NOT_FOUND      42035
/** The image's initialiser (DLL entry point) refused process attach. */
#define KLDR_ERR_MODULE_INIT_FAILED                 42038
#define KLDR_ERR_NO_MEMORY                          42043
#define KLDR_ERR_SYMBOL_NOT_FOUND                   42044
/** A forwarder was met but no forwarder callback was given. */
#define KLDR_ERR_FORWARDER_SYMBOL                   42045
#define KLDR_ERR_BAD_FIXUP                          42046
#define KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS       42047
#define KLDR_ERR_NO_DEBUG_INFO                      42049
#define KLDR_ERR_ALREADY_MAPPED                     42050
#define KLDR_ERR_NOT_MAPPED                         42051
/** A value does not fit its 32-bit field. */
#define KLDR_ERR_ADDRESS_OVERFLOW                   42052
#define KLDR_ERR_SIZE_OVERFLOW                      42053
/** The image's entry point refused thread attach. */
#define KLDR_ERR_THREAD_ATTACH_FAILED               42054
/** Operation or symbol kind not supported for this image. */
#define KLDR_ERR_TODO                               42057
#define KLDR_ERR_CPU_ARCH_MISMATCH                  42058
/** Zero slices, or a slice entry out of bounds or misaligned. */
#define KLDR_ERR_FAT_INVALID                        42059
/** A fat slice of type x86 or x86-64 with an unknown CPU subtype. */
#define KLDR_ERR_FAT_UNSUPPORTED_CPU_SUBTYPE        42060
#define KLDR_ERR_NO_IMAGE_UUID                      42061
#define KLDR_ERR_DUPLICATE_SEGMENT_NAME             42062

/* PE interpreter. */
#define KLDR_ERR_PE_UNSUPPORTED_MACHINE             42063
#define KLDR_ERR_PE_BAD_FILE_HEADER                 42064
#define KLDR_ERR_PE_BAD_OPTIONAL_HEADER             42065
#define KLDR_ERR_PE_BAD_FORWARDER                   42067
#define KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND      42068
#define KLDR_ERR_PE_BAD_FIXUP                       42069
#define KLDR_ERR_PE_BAD_IMPORT                      42070

/* LX interpreter. */
#define KLDR_ERR_LX_BAD_HEADER                      42071
#define KLDR_ERR_LX_BAD_LOADER_SECTION              42072
#define KLDR_ERR_LX_BAD_FIXUP_SECTION               42073
#define KLDR_ERR_LX_BAD_OBJECT_TABLE                42074
#define KLDR_ERR_LX_BAD_PAGE_MAP                    42075
#define KLDR_ERR_LX_BAD_ITERDATA                    42076
#define KLDR_ERR_LX_BAD_ITERDATA2                   42077
#define KLDR_ERR_LX_BAD_ENTRY_TABLE                 42078
#define KLDR_ERR_LX_NO_SONAME                       42079
#define KLDR_ERR_LX_BAD_SONAME                      42080
#define KLDR_ERR_LX_BAD_FORWARDER                   42081
#define KLDR_ERR_LX_NRICHAIN_NOT_SUPPORTED          42082

/* Mach-O interpreter. */
#define KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED   42083
#define KLDR_ERR_MACHO_BAD_HEADER                   42084
#define KLDR_ERR_MACHO_UNSUPPORTED_FILE_TYPE        42085
#define KLDR_ERR_MACHO_UNSUPPORTED_MACHINE          42086
#define KLDR_ERR_MACHO_BAD_LOAD_COMMAND             42087
#define KLDR_ERR_MACHO_UNKNOWN_LOAD_COMMAND         42088
#define KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND     42089
#define KLDR_ERR_MACHO_BAD_SECTION                  42090
#define KLDR_ERR_MACHO_UNSUPPORTED_SECTION          42091
#define KLDR_ERR_MACHO_UNSUPPORTED_INIT_SECTION     42092
#define KLDR_ERR_MACHO_UNSUPPORTED_TERM_SECTION     42093
#define KLDR_ERR_MACHO_UNKNOWN_SECTION              42094
#define KLDR_ERR_MACHO_BIT_MIX                      42096
#define KLDR_ERR_MACHO_BAD_OBJECT_FILE              42097
#define KLDR_ERR_MACHO_BAD_SYMBOL                   42098
#define KLDR_ERR_MACHO_UNSUPPORTED_FIXUP_TYPE       42099
#define KLDR_ERR_MACHO_BAD_SECTION_ORDER            42101

/** Last code of the kLdr range. */
#define KERR_END                                    42102

#endif /* KLDR_KERRORS_H */
