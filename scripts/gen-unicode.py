#!/usr/bin/env python3
"""Generates the Unicode range tables of the case-mapping code.

Input:  the Unicode Character Database in /usr/share/unicode (Debian's
        unicode-data package): UnicodeData.txt, DerivedAge.txt,
        DerivedCoreProperties.txt and PropList.txt.
Output: Runtime/common/string/unidata.cpp with the three exported tables
        g_aRTUniFlagsRanges, g_aRTUniLowerRanges and g_aRTUniUpperRanges.

The library's tables hold Unicode 6.3.  The installed database is usually
newer, so every code point is first filtered by its age (DerivedAge.txt):
only code points assigned in 6.3 or earlier get flags, and a case mapping is
kept only when both its source and its target were assigned by then.  The
few properties that later versions changed for code points that already
existed in 6.3 are put back to their 6.3 values from the POST_63_CHANGES list
below.  The result is then checked against the known facts of 6.3 (range
boundaries, sample properties and mappings); any mismatch stops the script.

Run from anywhere; with --check it only verifies that the output is current.
"""
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UCD_DIR = '/usr/share/unicode'
OUT = os.path.join(TOP, 'Runtime/common/string/unidata.cpp')

VERSION = (6, 3)
CP_COUNT = 0x110000

UPPER, LOWER, ALPHA, XDIGIT, DDIGIT, SPACE = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20

# A run of at least this many code points without entries splits a range
# (fewer records against a few unused entries).
FLAGS_GAP = 4096
CASE_GAP = 1024
# Ideograph blocks at least this large carry nothing but the alphabetic flag;
# the flags table stores only their first and last code points.
IDEOGRAPH_BLOCK_MIN = 4096

# Properties that changed after 6.3 for code points that already existed
# then: (first, last, property, value in 6.3).
POST_63_CHANGES = [
    # Unicode 8.0 made the Cherokee letters capitals (Lo to Lu).
    (0x13A0, 0x13F4, 'Uppercase', False),
    # Unicode 11.0 made the Georgian Mkhedruli letters small letters (Lo to Ll)
    # and MODIFIER LETTER GEORGIAN NAR Other_Lowercase.
    (0x10D0, 0x10FA, 'Lowercase', False),
    (0x10FC, 0x10FF, 'Lowercase', False),
    # Unicode 7.0 made the squared and negative circled Latin capitals
    # Other_Uppercase and Other_Alphabetic.
    (0x1F130, 0x1F149, 'Uppercase', False),
    (0x1F130, 0x1F149, 'Alphabetic', False),
    (0x1F150, 0x1F169, 'Uppercase', False),
    (0x1F150, 0x1F169, 'Alphabetic', False),
    (0x1F170, 0x1F189, 'Uppercase', False),
    (0x1F170, 0x1F189, 'Alphabetic', False),
]

# The range boundaries of 6.3 (first, end exclusive).
EXPECTED_RANGES = {
    'flags': [(0x0, 0x3401), (0x4DB5, 0x4E01), (0x9FCC, 0xD7FC), (0xF900, 0x1342F), (0x16800, 0x16FA0),
              (0x1B000, 0x1B002), (0x1D400, 0x1D800), (0x1EE00, 0x1EEBC), (0x20000, 0x20001),
              (0x2A6D6, 0x2A701), (0x2B734, 0x2B81E), (0x2F800, 0x2FA1E)],
    'lower': [(0x0, 0x557), (0x10A0, 0x10CE), (0x1E00, 0x24D0), (0x2C00, 0x2CF3), (0xA640, 0xA7AB),
              (0xFF21, 0xFF3B), (0x10400, 0x10428)],
    'upper': [(0x0, 0x587), (0x1D79, 0x24EA), (0x2C30, 0x2D2E), (0xA641, 0xA7AA), (0xFF41, 0xFF5B),
              (0x10428, 0x10450)],
}

REQUIRED_FILES = ('UnicodeData.txt', 'DerivedAge.txt', 'DerivedCoreProperties.txt', 'PropList.txt')


def fail(msg):
    sys.exit(f'gen-unicode.py: {msg}')


def ucd_path(name):
    return os.path.join(UCD_DIR, name)


def check_inputs():
    missing = [name for name in REQUIRED_FILES if not os.path.isfile(ucd_path(name))]
    if missing:
        fail(f'the Unicode Character Database is missing in {UCD_DIR} ({", ".join(missing)}); '
             'install the Debian package unicode-data (scripts/setup.sh does)')


def parse_range(text):
    if '..' in text:
        first, last = text.split('..')
        return int(first, 16), int(last, 16)
    return int(text, 16), int(text, 16)


def load_property_file(name, wanted):
    """Returns {property: set of code points} for the wanted properties."""
    props = {p: set() for p in wanted}
    with open(ucd_path(name), encoding='utf-8') as fh:
        for line in fh:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            fields = [f.strip() for f in line.split(';')]
            if fields[1] in props:
                first, last = parse_range(fields[0])
                props[fields[1]].update(range(first, last + 1))
    return props


def load_ages():
    ages = [None] * CP_COUNT
    with open(ucd_path('DerivedAge.txt'), encoding='utf-8') as fh:
        for line in fh:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            fields = [f.strip() for f in line.split(';')]
            age = tuple(int(x) for x in fields[1].split('.'))
            first, last = parse_range(fields[0])
            for cp in range(first, last + 1):
                ages[cp] = age
    return ages


def load_unicode_data():
    """Returns (general categories, upper mappings, lower mappings, ideograph blocks)."""
    gc = [None] * CP_COUNT
    upper, lower = {}, {}
    blocks = []
    pending = None
    with open(ucd_path('UnicodeData.txt'), encoding='utf-8') as fh:
        for line in fh:
            fields = line.rstrip('\n').split(';')
            if len(fields) != 15:
                fail(f'malformed UnicodeData line: {line.strip()}')
            cp, name = int(fields[0], 16), fields[1]
            if name.endswith(', First>'):
                pending = (cp, name)
                continue
            first = cp
            if name.endswith(', Last>'):
                if not pending:
                    fail(f'range end without start at {cp:04X}')
                first = pending[0]
                if 'Ideograph' in name:
                    blocks.append((first, cp))
                pending = None
            for c in range(first, cp + 1):
                gc[c] = fields[2]
            if fields[12]:
                upper[cp] = int(fields[12], 16)
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return gc, upper, lower, blocks


def in_version(ages, cp):
    return ages[cp] is not None and ages[cp] <= VERSION


def build_data():
    check_inputs()
    ages = load_ages()
    gc, upper_map, lower_map, blocks = load_unicode_data()
    props = load_property_file('DerivedCoreProperties.txt', ('Uppercase', 'Lowercase', 'Alphabetic'))
    props.update(load_property_file('PropList.txt', ('Hex_Digit', 'White_Space')))
    for first, last, prop, value in POST_63_CHANGES:
        for cp in range(first, last + 1):
            if not in_version(ages, cp):
                continue
            if value:
                props[prop].add(cp)
            else:
                props[prop].discard(cp)

    bits = (('Uppercase', UPPER), ('Lowercase', LOWER), ('Alphabetic', ALPHA),
            ('Hex_Digit', XDIGIT), ('White_Space', SPACE))
    flags = [0] * CP_COUNT
    for prop, bit in bits:
        for cp in props[prop]:
            if in_version(ages, cp):
                flags[cp] |= bit
    for cp in range(CP_COUNT):
        if gc[cp] == 'Nd' and in_version(ages, cp):
            flags[cp] |= DDIGIT

    def case_table(mapping):
        return {cp: to for cp, to in mapping.items()
                if cp != to and in_version(ages, cp) and in_version(ages, to)}

    # The large ideograph blocks as they were in 6.3 (the newer database may
    # have grown them at the end).
    skipped = set()
    for first, last in blocks:
        kept = [cp for cp in range(first, last + 1) if in_version(ages, cp)]
        if not kept:
            continue
        if kept != list(range(kept[0], kept[-1] + 1)):
            fail(f'ideograph block {first:04X}..{last:04X} is not contiguous in {VERSION}')
        if len(kept) >= IDEOGRAPH_BLOCK_MIN:
            if any(flags[cp] != ALPHA for cp in kept):
                fail(f'ideograph block {kept[0]:04X}..{kept[-1]:04X} is not uniformly alphabetic')
            skipped.update(kept[1:-1])
    return flags, skipped, case_table(upper_map), case_table(lower_map)


def make_ranges(points, gap):
    """Groups the sorted code points into [first, end) ranges; the first starts at 0."""
    ranges = []
    for cp in points:
        if ranges and cp - ranges[-1][1] < gap:
            ranges[-1][1] = cp + 1
        else:
            ranges.append([cp, cp + 1])
    if ranges:
        ranges[0][0] = 0
    return [tuple(r) for r in ranges]


def check_facts(flags, upper, lower, ranges):
    problems = []

    def expect(cond, text):
        if not cond:
            problems.append(text)

    for table, expected in EXPECTED_RANGES.items():
        expect(ranges[table] == expected,
               f'{table} ranges differ: ' + ', '.join(f'{a:#x}-{b:#x}' for a, b in ranges[table]))
    for cp in (0x2160, 0x24B6):
        expect(flags[cp] & UPPER and not flags[cp] & LOWER, f'U+{cp:04X} must be upper case only')
    for cp in (0x00AA, 0x0345):
        expect(flags[cp] & LOWER and not flags[cp] & UPPER, f'U+{cp:04X} must be lower case only')
    expect(not flags[0x01C5] & (UPPER | LOWER), 'U+01C5 must be neither upper nor lower case')
    for first, last in ((0x30, 0x39), (0x41, 0x46), (0x61, 0x66), (0xFF10, 0xFF19), (0xFF21, 0xFF26),
                        (0xFF41, 0xFF46)):
        expect(all(flags[cp] & XDIGIT for cp in range(first, last + 1)), f'U+{first:04X}.. must be hex digits')
    expect(sum(1 for f in flags if f & XDIGIT) == 44, 'there are 44 hex digits')
    spaces = [0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x20] + list(range(0x9, 0xE)) \
        + list(range(0x2000, 0x200B))
    expect(sorted(cp for cp in range(CP_COUNT) if flags[cp] & SPACE) == sorted(spaces),
           'white space must be exactly that of 6.3 (without U+180E)')
    expect(flags[0x0030] & DDIGIT and flags[0x0660] & DDIGIT and not flags[0x00B2] & DDIGIT,
           'decimal digits are the category Nd')
    expect(flags[0x3400] == ALPHA and flags[0x4DB5] == ALPHA and flags[0x9FCC] == ALPHA
           and flags[0x9FCD] == 0 and flags[0x4DB6] == 0, 'CJK block ends of 6.3')
    expect(lower.get(0x0130) == 0x0069, 'U+0130 lowers to U+0069')
    expect(upper.get(0x00B5) == 0x039C, 'U+00B5 uppers to U+039C')
    expect(upper.get(0x0131) == 0x0049, 'U+0131 uppers to U+0049')
    expect(0x00DF not in upper, 'U+00DF has no upper-case mapping')
    expect(lower.get(0x212A) == 0x006B and lower.get(0x023A) == 0x2C65, 'Kelvin sign and U+023A lower')
    expect(0x13A0 not in lower and 0x10D0 not in upper and not flags[0x13A0] & UPPER
           and not flags[0x10D0] & LOWER, 'Cherokee and Georgian have no case in 6.3')
    if problems:
        fail('the generated data do not match Unicode 6.3:\n  ' + '\n  '.join(problems))


def render_array(lines, ctype, name, values, per_line, fmt, first):
    lines.append(f'static const {ctype} {name}[{len(values)}] =')
    lines.append('{')
    for off in range(0, len(values), per_line):
        chunk = ', '.join(fmt % v for v in values[off:off + per_line])
        lines.append(f'    {chunk}, /* {first + off:#07x} */')
    lines.append('};')
    lines.append('')


def render(flags, skipped, upper, lower):
    flag_points = [cp for cp in range(CP_COUNT) if flags[cp] and cp not in skipped]
    ranges = {'flags': make_ranges(flag_points, FLAGS_GAP),
              'lower': make_ranges(sorted(lower), CASE_GAP),
              'upper': make_ranges(sorted(upper), CASE_GAP)}
    check_facts(flags, upper, lower, ranges)

    lines = ['/* Generated by scripts/gen-unicode.py from the Unicode Character Database; do not edit. */',
             '/*',
             ' * The Unicode 6.3 range tables: the flags byte of each code point (upper,',
             ' * lower, alphabetic, hexadecimal digit, decimal digit, white space) and the',
             ' * simple lower- and upper-case mappings.  Code points outside every range',
             ' * have no flags and map to themselves.',
             ' */',
             '#include <nelk/uni.h>',
             '']
    records = {}
    for table, ctype, fmt, per_line in (('flags', 'uint8_t', '0x%02x', 16),
                                        ('lower', 'RTUNICP', '0x%05x', 8),
                                        ('upper', 'RTUNICP', '0x%05x', 8)):
        records[table] = []
        for first, end in ranges[table]:
            name = f'g_a{"b" if table == "flags" else "u"}RTUni{table.capitalize()}_{first:06x}'
            if table == 'flags':
                values = [0 if cp in skipped else flags[cp] for cp in range(first, end)]
            else:
                mapping = upper if table == 'upper' else lower
                values = [mapping.get(cp, cp) for cp in range(first, end)]
            render_array(lines, ctype, name, values, per_line, fmt, first)
            member = 'pabFlags' if table == 'flags' else 'pauMap'
            records[table].append(f'    {{ {first:#07x}, {end:#07x}, {{ .{member} = {name} }} }},')

    for table, export in (('flags', 'g_aRTUniFlagsRanges'), ('lower', 'g_aRTUniLowerRanges'),
                          ('upper', 'g_aRTUniUpperRanges')):
        lines.append(f'const RTUNICPMAPRANGE {export}[] =')
        lines.append('{')
        lines += records[table]
        lines.append('    { 0xffffffff, 0xffffffff, { .pauMap = nullptr } },')
        lines.append('};')
        lines.append('')
    return '\n'.join(lines)


def main():
    text = render(*build_data())
    old = open(OUT, encoding='utf-8').read() if os.path.exists(OUT) else None
    if old == text:
        return
    if '--check' in sys.argv:
        sys.exit('out of date (run scripts/gen-unicode.py): ' + OUT)
    with open(OUT, 'w', encoding='utf-8') as fh:
        fh.write(text)


if __name__ == '__main__':
    main()
