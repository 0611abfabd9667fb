#!/usr/bin/env python3
"""Writes the tables of the ICU-style charset recognizers as C++.

The byte maps, n-gram lists, the IBM420 unshaping map and the common-character lists are read from the static
initialisers of the charset-recognizer classes in Debian's libicu4j-java jar, with a small class-file reader of
its own (constant pool, <clinit> bytecode, array stores); no JDK is needed. The jar is found through the package
and checked against a pinned sha256, so a build never takes the tables of another release.

Usage: gen_icu_recognizer_tables.py OUTPUT.cpp [JAR]
"""
import hashlib
import os
import struct
import subprocess
import sys
import zipfile

PACKAGE = "libicu4j-java"
PACKAGE_VERSION = "72.1-1"
JAR_SHA256 = "09d1249078641121f423e186177769d9c9cc6741e6a7ac839b2a5ae8874b4016"
PREFIX = "com/ibm/icu/text/"


def fail(message):
    sys.stderr.write("gen_icu_recognizer_tables: " + message + "\n")
    sys.exit(1)


def find_jar():
    try:
        files = subprocess.run(["dpkg", "-L", PACKAGE], check=True, capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        fail(f"the Debian package {PACKAGE} ({PACKAGE_VERSION}) is not installed; run scripts/bootstrap")
    for path in files:
        if path == "/usr/share/java/icu4j.jar":
            return os.path.realpath(path)
    fail(f"{PACKAGE} lists no /usr/share/java/icu4j.jar")


class ClassFile:
    """Just enough of a Java class file: the constant pool and the code of <clinit>."""

    def __init__(self, data, name):
        self.name = name
        self.data = data
        self.pos = 0
        if self.u4() != 0xCAFEBABE:
            fail(f"{name} is not a class file")
        self.u2(), self.u2()
        count = self.u2()
        self.pool = [None] * count
        i = 1
        while i < count:
            tag = self.u1()
            if tag == 1:
                n = self.u2()
                self.pool[i] = ("utf8", self.data[self.pos:self.pos + n].decode("utf-8", "replace"))
                self.pos += n
            elif tag == 3:
                self.pool[i] = ("int", struct.unpack(">i", self.take(4))[0])
            elif tag == 4:
                self.pool[i] = ("float", self.take(4))
            elif tag in (5, 6):
                self.pool[i] = ("wide", self.take(8))
                i += 1
            elif tag in (7, 8, 16, 19, 20):
                self.pool[i] = ({7: "class", 8: "string"}.get(tag, "other"), self.u2())
            elif tag in (9, 10, 11, 12, 17, 18):
                self.pool[i] = ({9: "field", 10: "method", 11: "method", 12: "nat"}.get(tag, "other"),
                                (self.u2(), self.u2()))
            elif tag == 15:
                self.pool[i] = ("other", self.take(3))
            else:
                fail(f"{name}: constant tag {tag} unknown")
            i += 1
        self.u2(), self.u2(), self.u2()
        self.take(2 * self.u2())
        for _ in range(self.u2()):
            self.u2(), self.u2(), self.u2()
            self.skip_attributes()
        self.clinit = None
        for _ in range(self.u2()):
            self.u2()
            mname = self.utf8(self.u2())
            self.u2()
            for _ in range(self.u2()):
                aname = self.utf8(self.u2())
                length = self.u4()
                body = self.take(length)
                if mname == "<clinit>" and aname == "Code":
                    code_length = struct.unpack(">I", body[4:8])[0]
                    self.clinit = body[8:8 + code_length]

    def u1(self):
        v = self.data[self.pos]
        self.pos += 1
        return v

    def u2(self):
        v = struct.unpack(">H", self.data[self.pos:self.pos + 2])[0]
        self.pos += 2
        return v

    def u4(self):
        v = struct.unpack(">I", self.data[self.pos:self.pos + 4])[0]
        self.pos += 4
        return v

    def take(self, n):
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v

    def skip_attributes(self):
        for _ in range(self.u2()):
            self.u2()
            self.take(self.u4())

    def utf8(self, index):
        return self.pool[index][1]

    def constant(self, index):
        kind, value = self.pool[index]
        if kind == "int":
            return value
        if kind == "string":
            return self.utf8(value)
        fail(f"{self.name}: ldc of a {kind} constant")

    def member(self, index):
        _, (class_index, nat_index) = self.pool[index]
        _, (name_index, type_index) = self.pool[nat_index]
        return self.utf8(name_index), self.utf8(type_index)


class JavaArray(list):
    pass


class JavaObject:
    def __init__(self, class_name):
        self.class_name = class_name
        self.args = []


def argument_count(descriptor):
    count, i = 0, 1
    while descriptor[i] != ")":
        while descriptor[i] == "[":
            i += 1
        if descriptor[i] == "L":
            i = descriptor.index(";", i)
        i += 1
        count += 1
    return count


def run_clinit(cls):
    """Runs the static initialiser's straight-line array building; returns the static fields it sets."""
    code, pc, stack, statics = cls.clinit or b"", 0, [], {}
    while pc < len(code):
        op = code[pc]
        if 0x02 <= op <= 0x08:
            stack.append(op - 0x03)
            pc += 1
        elif op == 0x01:
            stack.append(None)
            pc += 1
        elif op == 0x10:
            stack.append(struct.unpack(">b", code[pc + 1:pc + 2])[0])
            pc += 2
        elif op == 0x11:
            stack.append(struct.unpack(">h", code[pc + 1:pc + 3])[0])
            pc += 3
        elif op == 0x12:
            stack.append(cls.constant(code[pc + 1]))
            pc += 2
        elif op == 0x13:
            stack.append(cls.constant(struct.unpack(">H", code[pc + 1:pc + 3])[0]))
            pc += 3
        elif op in (0xBC, 0xBD):
            length = stack.pop()
            stack.append(JavaArray([0] * length))
            pc += 2 if op == 0xBC else 3
        elif op == 0x59:
            stack.append(stack[-1])
            pc += 1
        elif op in (0x4F, 0x53, 0x54, 0x55, 0x56):
            value, index, array = stack.pop(), stack.pop(), stack.pop()
            array[index] = value
            pc += 1
        elif op == 0xBB:
            _, class_index = cls.pool[struct.unpack(">H", code[pc + 1:pc + 3])[0]]
            stack.append(JavaObject(cls.utf8(class_index)))
            pc += 3
        elif op == 0xB7:
            _, descriptor = cls.member(struct.unpack(">H", code[pc + 1:pc + 3])[0])
            n = argument_count(descriptor)
            args = stack[len(stack) - n:] if n else []
            del stack[len(stack) - n:]
            target = stack.pop()
            target.args = args
            pc += 3
        elif op == 0xB3:
            name, _ = cls.member(struct.unpack(">H", code[pc + 1:pc + 3])[0])
            statics[name] = stack.pop()
            pc += 3
        elif op == 0xB1:
            break
        else:
            fail(f"{cls.name}: bytecode 0x{op:02x} in <clinit> is not understood")
    return statics


def load(jar, short_name):
    with jar.open(PREFIX + short_name + ".class") as f:
        return run_clinit(ClassFile(f.read(), short_name))


def as_bytes(values, what):
    if not isinstance(values, list) or len(values) != 256:
        fail(f"{what}: expected 256 bytes")
    return [v & 0xFF for v in values]


def main():
    if len(sys.argv) < 2:
        fail("usage: gen_icu_recognizer_tables.py OUTPUT.cpp [JAR]")
    out_path = sys.argv[1]
    jar_path = sys.argv[2] if len(sys.argv) > 2 else find_jar()
    with open(jar_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != JAR_SHA256:
        fail(f"{jar_path} has sha256 {digest}, not the one pinned for {PACKAGE} {PACKAGE_VERSION} "
             f"({JAR_SHA256}); install that version or update the generator after checking the new tables")

    sb = "CharsetRecog_sbcs$CharsetRecog_"
    byte_maps, ngrams = [], []
    with zipfile.ZipFile(jar_path) as jar:
        for cname, table in [("8859_1", "kIso8859_1"), ("8859_2", "kIso8859_2"), ("8859_5", "kIso8859_5"),
                             ("8859_6", "kIso8859_6"), ("8859_7", "kIso8859_7"), ("8859_8", "kIso8859_8"),
                             ("8859_9", "kIso8859_9"), ("windows_1251", "kWindows1251"),
                             ("windows_1256", "kWindows1256"), ("KOI8_R", "kKoi8R"), ("IBM424_he", "kIbm424"),
                             ("IBM420_ar", "kIbm420")]:
            statics = load(jar, sb + cname)
            byte_maps.append((table, as_bytes(statics.get("byteMap"), cname + ".byteMap")))
        for cname, field, lang, table in [
            ("8859_1", "ngrams_8859_1", None, None), ("8859_2", "ngrams_8859_2", None, None),
            ("8859_5_ru", "ngrams", "ru", "kNgrams8859_5_ru"), ("8859_6_ar", "ngrams", "ar", "kNgrams8859_6_ar"),
            ("8859_7_el", "ngrams", "el", "kNgrams8859_7_el"), ("8859_8_I_he", "ngrams", "he", "kNgrams8859_8I_he"),
            ("8859_8_he", "ngrams", "he", "kNgrams8859_8_he"), ("8859_9_tr", "ngrams", "tr", "kNgrams8859_9_tr"),
            ("windows_1251", "ngrams", "ru", "kNgramsWindows1251_ru"),
            ("windows_1256", "ngrams", "ar", "kNgramsWindows1256_ar"), ("KOI8_R", "ngrams", "ru", "kNgramsKoi8R_ru"),
            ("IBM424_he_rtl", "ngrams", "he", "kNgramsIbm424_rtl"), ("IBM424_he_ltr", "ngrams", "he", "kNgramsIbm424_ltr"),
            ("IBM420_ar_rtl", "ngrams", "ar", "kNgramsIbm420_rtl"), ("IBM420_ar_ltr", "ngrams", "ar", "kNgramsIbm420_ltr")]:
            statics = load(jar, sb + cname)
            value = statics.get(field)
            if table is None:
                prefix = "kNgrams8859_1_" if cname == "8859_1" else "kNgrams8859_2_"
                for item in value:
                    if not isinstance(item, JavaObject) or len(item.args) != 2:
                        fail(f"{cname}.{field}: expected (language, n-grams) pairs")
                    ngrams.append((prefix + item.args[0], item.args[1]))
            else:
                ngrams.append((table, value))
        unshape = as_bytes(load(jar, "CharsetRecog_sbcs$NGramParser_IBM420").get("unshapeMap"), "unshapeMap")
        common = []
        for cname, table in [("sjis", "kCommonSjis"), ("euc$CharsetRecog_euc_jp", "kCommonEucJp"),
                             ("euc$CharsetRecog_euc_kr", "kCommonEucKr"), ("big5", "kCommonBig5"),
                             ("gb_18030", "kCommonGb18030")]:
            statics = load(jar, "CharsetRecog_mbcs$CharsetRecog_" + cname)
            value = statics.get("commonChars")
            if not isinstance(value, list) or not value:
                fail(f"{cname}.commonChars not found")
            common.append((table, value))

    for name, values in ngrams:
        if not isinstance(values, list) or len(values) != 64 or sorted(values) != values:
            fail(f"{name}: expected 64 ascending n-grams")

    lines = [
        "// Generated by tools/gen_icu_recognizer_tables.py from Debian's " + PACKAGE + " " + PACKAGE_VERSION + ".",
        "// Tables of the ICU charset detector: Copyright (C) 1995-2016 International Business Machines Corporation",
        "// and others. Licensed under the ICU License; see THIRD_PARTY_NOTICES.md. Do not edit.",
        '#include "viewer/encoding/icu_recognizer_tables.h"',
        "",
        "namespace orv::viewer::recognizer_tables {",
        "",
    ]

    def emit(ctype, name, values, per_line, fmt):
        lines.append(f"const {ctype} {name}[{len(values)}] = {{")
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
        lines.append("};")

    for name, values in byte_maps:
        emit("uint8_t", name, values, 16, lambda v: f"0x{v:02X}")
    emit("uint8_t", "kIbm420Unshape", unshape, 16, lambda v: f"0x{v:02X}")
    for name, values in ngrams:
        emit("int32_t", name, values, 8, lambda v: f"0x{v:06X}")
    for name, values in common:
        emit("uint16_t", name, values, 10, lambda v: f"0x{v:04X}")
        lines.append(f"const size_t {name}Size = {len(values)};")
    lines.append("")
    lines.append("}  // namespace orv::viewer::recognizer_tables")
    tmp = out_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
