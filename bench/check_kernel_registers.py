#!/usr/bin/env python3
"""Checks that the correlation kernels keep their running sums in registers.

Usage: bench/check_kernel_registers.py [OBJECT_OR_BINARY]
       (default: the release build's lag_correlation_x86.cpp.o)

Disassembles the object with objdump and looks at every innermost loop that
multiplies packed doubles (mulpd or an fma) and calls nothing: the loops over
a block's terms.
A store of a vector register to the stack (an address on %rsp or %rbp) in such
a loop is a sum or a value kept for a later term leaving its register on every
term: the loop then waits on memory instead of its pipelines. Every such loop
is listed by its function with its vector stores and loads on the stack; the
status is 1 when any loop stores to the stack, 0 otherwise.
"""
import os
import re
import subprocess
import sys

DEFAULT = "build/release/src/analysis/CMakeFiles/vocalyse_analysis.dir/lag_correlation_x86.cpp.o"
STACK = re.compile(r"\((%rsp|%rbp)")
VECTOR = re.compile(r"%[xyz]mm\d+")
PRODUCT = re.compile(r"^v?(mulpd|fn?m(add|sub)\d+pd)$")


def functions(path):
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", path],
                          capture_output=True, text=True, check=True).stdout
    found, name = {}, None
    for line in text.splitlines():
        head = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if head:
            name = head.group(2)
            found[name] = []
            continue
        ins = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if ins and name is not None:
            found[name].append((int(ins.group(1), 16), ins.group(2), ins.group(3)))
    return found


def innermost_loops(code):
    """(first, last) addresses of the loops that hold no other loop."""
    if not code:
        return []
    start = code[0][0]
    loops = []
    for address, op, args in code:
        target = re.match(r"([0-9a-f]+)\b", args)
        if op.startswith("j") and target:
            to = int(target.group(1), 16)
            if start <= to < address:
                loops.append((to, address))
    return [l for l in loops
            if not any(o != l and l[0] <= o[0] and o[1] <= l[1] for o in loops)]


def short_name(name):
    name = name.replace("vocalyse::simd::(anonymous namespace)::", "")
    name = re.sub(r"\(double const\*.*", "", name)
    name = re.sub(r"(, )?double __vector\(\d+\)", "", name)
    return name[:100]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT
    if not os.path.exists(path):
        sys.exit(f"{path}: no such file (build the release preset first)")
    failed = 0
    checked = 0
    for name, code in functions(path).items():
        # The rounding helpers of the tests go through arrays on the stack.
        if "vocalyse::simd::" not in name or "round_to_float_in_double" in name:
            continue
        for first, last in innermost_loops(code):
            body = [(op, args) for address, op, args in code if first <= address <= last]
            # A loop that calls out is the one over the blocks (its stack
            # store is a short last block's results, copied out once).
            if not any(PRODUCT.match(op) for op, _ in body) or any(op.startswith("call") for op, _ in body):
                continue
            checked += 1
            stores = loads = 0
            for op, args in body:
                operands = [o.strip() for o in re.split(r",(?![^(]*\))", args)]
                if not operands or not any(VECTOR.search(o) for o in operands):
                    continue
                if STACK.search(operands[-1]):
                    stores += 1
                elif any(STACK.search(o) for o in operands[:-1]):
                    loads += 1
            verdict = "ok   " if stores == 0 else "SPILL"
            if stores:
                failed += 1
            print(f"{verdict} {stores:3d} stores {loads:3d} loads  {short_name(name)}")
    print(f"{checked} kernel loops, {failed} with vector stores to the stack")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
