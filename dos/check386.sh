#!/bin/sh
# check386.sh FILE: fails, listing them, when the object or executable FILE holds
# instructions a 386 does not have: the 486's (bswap, cmpxchg, xadd, invd, wbinvd,
# invlpg), the later ones a compiler or assembler may emit (endbr32, cmov, fcmov, fcomi,
# the long nopw/nopl, cpuid, rdtsc, ...) and anything on MMX or SSE registers.
# ud2 is let through: it exists to raise the invalid-opcode exception, which it does on a
# 386 as well.
set -eu
[ $# -eq 1 ] || { echo "usage: check386.sh FILE" >&2; exit 2; }
listing=$(objdump -d --no-show-raw-insn "$1") || { echo "check386: cannot disassemble $1" >&2; exit 2; }
bad=$(printf '%s\n' "$listing" | awk -F'\t' '
  /^ *[0-9a-f]+:\t/ {
    text = $2
    for (i = 3; i <= NF; i++) text = text " " $i
    if (text ~ /(^|[ ])(endbr32|endbr64|cmov[a-z]*|fcmov[a-z]*|fu?comip?|bswap|cmpxchg[0-9a-z]*|xadd[bwl]?|invd|wbinvd|invlpg|cpuid|rdtsc|rdtscp|rdmsr|wrmsr|rdpmc|rsm|sysenter|sysexit|syscall|sysret|nop[wl]|emms|femms|prefetch[a-z0-9]*|[lms]fence|clflush|movnti|fisttp[a-z]*|monitor|mwait|popcnt|lzcnt|tzcnt|movbe|crc32[a-z]*)([ ]|$)/ ||
        text ~ /%([xyz]mm[0-9]+|mm[0-7]|k[0-7])/)
      print "  " text
  }')
if [ -n "$bad" ]; then
  echo "check386: $1 holds instructions a 386 lacks:" >&2
  printf '%s\n' "$bad" | sort | uniq -c | sort -rn | head -20 >&2
  exit 1
fi
