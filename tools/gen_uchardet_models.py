#!/usr/bin/env python3
"""Writes the numeric models of the universal-detector probers as C++.

Source: the data modules of Debian's python3-chardet. The package is found through Python's import system, but no
module of it runs: each file is checked against a pinned sha256 and then read as data with the ast module (literal
tables, module constants and the MachineState names). A file that differs fails the build, naming the file and the
package version the tables were checked against.

The tables are written as the published universal charset detector has them; where this release of the package
differs, the difference is corrected here and noted.

Usage: gen_uchardet_models.py OUTPUT.cpp [PACKAGE_DIR]
"""
import ast
import hashlib
import importlib.util
import os
import sys

PACKAGE = "python3-chardet"
PACKAGE_VERSION = "5.1.0+dfsg-2"
FILES = {
    "langrussianmodel.py": "eafed17192868f4547d3ceb8047ce2cca35c78061b1ef1adb36a74d227c2ef0e",
    "langgreekmodel.py": "df032513343ca14d8c6eb2f6c4df2592e381d1d08c2c1856ea179e931baca1cd",
    "langbulgarianmodel.py": "6c6a11a71058b6b6d21daea65fa3e4100dbabf7d295a68438de9a17719a47b0f",
    "langthaimodel.py": "32bebbdd4f54f2b91015f503b4b3f4d69a7ed133ac976a3ab1bef96048efa5cb",
    "langhebrewmodel.py": "6544eabacc4cbd1fde6ab58fb39c3eac7d74c687b9b0f8ddf452ccbb50d422f1",
    "mbcssm.py": "854b4fbc3620583680d9d59d80bb2c85bc117e6dd0e5846546881d99e454350c",
    "escsm.py": "02ac97a40d854050fb93e6ee06dcbfee2b461189219956bc5f4f4d2d1ba5dd03",
    "big5freq.py": "96d71f3fedcf8e53470a8a397b86bb0b8cfed838414d745f63a8db31b07b3f7d",
    "euckrfreq.py": "de61ee46f5dfb2afd0710cac0d015bf2a4ae76f4e2a25ef50ba21cdb0e7bb4a3",
    "euctwfreq.py": "d9a9482c4d4b8797aa8852598f34643105e894d2511d8e6805077ebe66581453",
    "gb2312freq.py": "e3d3ab757cc3f875eac1abe4aa3a3c67b82fb39f2138d3730e103230434d92f6",
    "jisfreq.py": "9a6f2d7ebc2a86939ddf0cd9292e0d26a91805055c0df4ccd89890e5a5bddf61",
    "jpcntx.py": "ba11eb61690bc44feb1793a41ca2279b41d4b2b8e02871d542fb6ddd472fa2d0",
    "latin1prober.py": "a75e4412615b9905306ca2c2ee53895461c4670706e39b9b1196131aed352798",
}
MACHINE_STATES = {"START": 0, "ERROR": 1, "ITS_ME": 2}


def fail(message):
    sys.stderr.write("gen_uchardet_models: " + message + "\n")
    sys.exit(1)


def package_dir():
    spec = importlib.util.find_spec("chardet")
    if spec is None or not spec.submodule_search_locations:
        fail(f"the Debian package {PACKAGE} ({PACKAGE_VERSION}) is not installed; run scripts/bootstrap")
    return list(spec.submodule_search_locations)[0]


class Module:
    """The module-level assignments of one data file, evaluated as literals."""

    def __init__(self, path):
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        if digest != FILES[name]:
            fail(f"{path} has sha256 {digest}; the tables were checked against {PACKAGE} {PACKAGE_VERSION} "
                 f"({FILES[name]})")
        self.name = name
        self.values = {}
        for node in ast.parse(data, filename=path).body:
            if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
                target, value = node.targets[0].id, node.value
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value is not None:
                target, value = node.target.id, node.value
            else:
                continue
            try:
                self.values[target] = self.eval(value)
            except ValueError:
                pass  # not a data assignment

    def eval(self, node):
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, (ast.Tuple, ast.List)):
            return [self.eval(e) for e in node.elts]
        if isinstance(node, ast.Dict):
            return {self.eval(k): self.eval(v) for k, v in zip(node.keys, node.values)}
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -self.eval(node.operand)
        if isinstance(node, ast.Name) and node.id in self.values:
            return self.values[node.id]
        if (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id == "MachineState"
                and node.attr in MACHINE_STATES):
            return MACHINE_STATES[node.attr]
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and not node.args:
            return {k.arg: self.eval(k.value) for k in node.keywords}
        raise ValueError(ast.dump(node))

    def get(self, name):
        if name not in self.values:
            fail(f"{self.name}: {name} not found")
        return self.values[name]


def order_map(module, name):
    table = module.get(name)
    if sorted(table.keys()) != list(range(256)):
        fail(f"{module.name}: {name} is not a map of 256 bytes")
    return [table[b] for b in range(256)]


def precedence(module, name):
    # The package keys the matrix by orders from 1; row and column 0 are never read (no byte has order 0).
    model = module.get(name)
    flat = [0] * 4096
    for a, row in model.items():
        for b, cat in row.items():
            if not (0 <= a < 64 and 0 <= b < 64 and 0 <= cat <= 3):
                fail(f"{module.name}: {name}[{a}][{b}] = {cat} is out of range")
            flat[a * 64 + b] = cat
    return flat


def machine(module, name, fixes=None):
    d = module.get(name)
    classes = list(d["class_table"])
    for byte, cls in (fixes or {}).items():
        classes[byte] = cls
    factor = d["class_factor"]
    table = d["state_table"]
    states = max(table) + 1
    if len(classes) != 256 or len(table) < states * factor or max(classes) >= factor:
        fail(f"{module.name}: {name} is not a state machine")
    return classes, factor, table[:states * factor], list(d["char_len_table"]), states


def main():
    if len(sys.argv) < 2:
        fail("usage: gen_uchardet_models.py OUTPUT.cpp [PACKAGE_DIR]")
    out_path = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) > 2 else package_dir()
    mods = {name: Module(os.path.join(root, name)) for name in FILES}

    ru, el, bg = mods["langrussianmodel.py"], mods["langgreekmodel.py"], mods["langbulgarianmodel.py"]
    th, he = mods["langthaimodel.py"], mods["langhebrewmodel.py"]
    maps = [
        ("kKoi8RRussianOrder", order_map(ru, "KOI8_R_RUSSIAN_CHAR_TO_ORDER")),
        ("kWindows1251RussianOrder", order_map(ru, "WINDOWS_1251_RUSSIAN_CHAR_TO_ORDER")),
        ("kIso8859_5RussianOrder", order_map(ru, "ISO_8859_5_RUSSIAN_CHAR_TO_ORDER")),
        ("kMacCyrillicRussianOrder", order_map(ru, "MACCYRILLIC_RUSSIAN_CHAR_TO_ORDER")),
        ("kIbm866RussianOrder", order_map(ru, "IBM866_RUSSIAN_CHAR_TO_ORDER")),
        ("kIbm855RussianOrder", order_map(ru, "IBM855_RUSSIAN_CHAR_TO_ORDER")),
        ("kIso8859_7GreekOrder", order_map(el, "ISO_8859_7_GREEK_CHAR_TO_ORDER")),
        ("kWindows1253GreekOrder", order_map(el, "WINDOWS_1253_GREEK_CHAR_TO_ORDER")),
        ("kIso8859_5BulgarianOrder", order_map(bg, "ISO_8859_5_BULGARIAN_CHAR_TO_ORDER")),
        ("kWindows1251BulgarianOrder", order_map(bg, "WINDOWS_1251_BULGARIAN_CHAR_TO_ORDER")),
        ("kTis620ThaiOrder", order_map(th, "TIS_620_THAI_CHAR_TO_ORDER")),
        ("kWindows1255HebrewOrder", order_map(he, "WINDOWS_1255_HEBREW_CHAR_TO_ORDER")),
    ]
    matrices = [
        ("kRussianPrecedence", precedence(ru, "RUSSIAN_LANG_MODEL")),
        ("kGreekPrecedence", precedence(el, "GREEK_LANG_MODEL")),
        ("kBulgarianPrecedence", precedence(bg, "BULGARIAN_LANG_MODEL")),
        ("kThaiPrecedence", precedence(th, "THAI_LANG_MODEL")),
        ("kHebrewPrecedence", precedence(he, "HEBREW_LANG_MODEL")),
    ]
    ratios = [
        ("kRussianPositiveRatio", ru.get("KOI8_R_RUSSIAN_MODEL")["typical_positive_ratio"]),
        ("kGreekPositiveRatio", el.get("ISO_8859_7_GREEK_MODEL")["typical_positive_ratio"]),
        ("kBulgarianPositiveRatio", bg.get("ISO_8859_5_BULGARIAN_MODEL")["typical_positive_ratio"]),
        ("kThaiPositiveRatio", th.get("TIS_620_THAI_MODEL")["typical_positive_ratio"]),
        ("kHebrewPositiveRatio", he.get("WINDOWS_1255_HEBREW_MODEL")["typical_positive_ratio"]),
    ]
    mb, esc = mods["mbcssm.py"], mods["escsm.py"]
    # This release moved Shift_JIS bytes 0x85, 0x86 and 0xF0-0xFC down one class; the published model has them
    # in classes 3 and 4.
    sjis_fix = {0x85: 3, 0x86: 3}
    sjis_fix.update({b: 4 for b in range(0xF0, 0xFD)})
    machines = [
        ("Utf8", machine(mb, "UTF8_SM_MODEL")),
        ("Big5", machine(mb, "BIG5_SM_MODEL")),
        ("EucJp", machine(mb, "EUCJP_SM_MODEL")),
        ("EucKr", machine(mb, "EUCKR_SM_MODEL")),
        ("EucTw", machine(mb, "EUCTW_SM_MODEL")),
        ("Gb18030", machine(mb, "GB2312_SM_MODEL")),
        ("Sjis", machine(mb, "SJIS_SM_MODEL", sjis_fix)),
        ("Hz", machine(esc, "HZ_SM_MODEL")),
        ("Iso2022Cn", machine(esc, "ISO2022CN_SM_MODEL")),
        ("Iso2022Jp", machine(esc, "ISO2022JP_SM_MODEL")),
        ("Iso2022Kr", machine(esc, "ISO2022KR_SM_MODEL")),
    ]
    freqs = [
        ("kEucTwFrequencyOrder", mods["euctwfreq.py"].get("EUCTW_CHAR_TO_FREQ_ORDER")),
        ("kEucKrFrequencyOrder", mods["euckrfreq.py"].get("EUCKR_CHAR_TO_FREQ_ORDER")),
        ("kGb2312FrequencyOrder", mods["gb2312freq.py"].get("GB2312_CHAR_TO_FREQ_ORDER")),
        ("kBig5FrequencyOrder", mods["big5freq.py"].get("BIG5_CHAR_TO_FREQ_ORDER")),
        ("kJisFrequencyOrder", mods["jisfreq.py"].get("JIS_CHAR_TO_FREQ_ORDER")),
    ]
    context = [c for row in mods["jpcntx.py"].get("jp2_char_context") for c in row]
    latin1 = mods["latin1prober.py"].get("Latin1_CharToClass")
    if len(context) != 83 * 83 or len(latin1) != 256:
        fail("jpcntx.py or latin1prober.py: unexpected table size")

    lines = [
        "// Generated by tools/gen_uchardet_models.py from Debian's " + PACKAGE + " " + PACKAGE_VERSION + ".",
        "// The models of the universal charset detector. The Original Code is Mozilla Communicator client code;",
        "// the Initial Developer of the Original Code is Netscape Communications Corporation, portions created",
        "// 1998 and later. This library is free software; you can redistribute it and/or modify it under the terms",
        "// of the GNU Lesser General Public License as published by the Free Software Foundation; either version",
        "// 2.1 of the License, or (at your option) any later version. See THIRD_PARTY_NOTICES.md. Do not edit.",
        '#include "viewer/encoding/uchardet_models.h"',
        "",
        "namespace orv::viewer::uchardet_models {",
        "",
    ]

    def emit(ctype, name, values, per_line=16):
        lines.append(f"const {ctype} {name}[{len(values)}] = {{")
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        lines.append("};")

    for name, values in maps:
        emit("uint8_t", name, values)
    for name, values in matrices:
        emit("uint8_t", name, values, 32)
    for name, value in ratios:
        lines.append(f"const float {name} = {value}f;")
    for name, (classes, factor, table, lengths, states) in machines:
        emit("uint8_t", f"k{name}Classes", classes)
        emit("uint8_t", f"k{name}States", table, factor)
        emit("uint8_t", f"k{name}CharLengths", lengths)
        lines.append(f"const MachineData k{name}Machine = {{k{name}Classes, {factor}, {states}, k{name}States, "
                     f"k{name}CharLengths, {len(lengths)}}};")
    for name, values in freqs:
        emit("int16_t", name, values)
        lines.append(f"const int32_t {name}Size = {len(values)};")
    emit("uint8_t", "kJapaneseContext", context, 83)
    emit("uint8_t", "kLatin1Classes", latin1)
    lines += ["", "}  // namespace orv::viewer::uchardet_models"]
    tmp = out_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
