#!/usr/bin/env python3
"""Lists names that would clash when a target compiles as unity files.

A unity file includes several sources one after another, so whatever one
source defines with internal linkage (anything in an anonymous namespace,
`static` functions and variables, namespace-scope `const`/`constexpr`
variables) and every macro it leaves defined is visible to the sources after
it. Two sources of one target that define the same such name either fail to
compile together or, worse, compile and pick up each other's overloads.

Usage:
  scripts/unity-clashes.py [--build-dir DIR] [PATH...]

With --build-dir (a tree configured with -DQUELLITH_UNITY=ON) the sources
of a target are read from its unity files, so sources left out of the unity
batches do not count. Without it, the sources of each folder are grouped as
quellith_package() groups them: the library's sources, and the tests
(*_test.cpp), leaving out QUELLITH_UNITY_SKIP's sources. PATHs (folders) limit the report; the default is the whole
tree. The output lists, per target, each name and the files that define it;
the exit status is 1 when there is a clash. --hiding adds the names one
source keeps to itself while another source of the target uses the same
name from elsewhere: the unity file hides or overloads it there, which the
compiler reports as an error or, rarely, accepts; many are harmless.
"""

import argparse
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP_DIRS = {".git", "third_party"}
IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "static", "const", "constexpr", "constinit", "inline", "extern", "auto",
    "struct", "class", "union", "enum", "template", "typename", "using",
    "namespace", "unsigned", "signed", "long", "short", "int", "char", "bool",
    "void", "double", "float", "std", "operator", "noexcept", "thread_local",
    "volatile", "mutable", "final", "override", "requires", "decltype",
    "consteval", "explicit", "friend", "virtual", "typedef",
}


def strip_code(text):
    """Removes comments, string and character literals; keeps line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)  # digit separator, as in 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_preprocessor(code):
    """Returns (code without directive lines, macros defined and not undone)."""
    macros, lines, cont = {}, [], False
    for line in code.split("\n"):
        stripped = line.strip()
        if cont or stripped.startswith("#"):
            m = re.match(r"#\s*define\s+(\w+)", stripped)
            if m:
                macros[m.group(1)] = True
            m = re.match(r"#\s*undef\s+(\w+)", stripped)
            if m:
                macros.pop(m.group(1), None)
            cont = stripped.endswith("\\")
            lines.append("")
        else:
            lines.append(line)
    return "\n".join(lines), set(macros)


def drop_templates_heads(header):
    """Removes `template <...>` heads and [[attributes]] from a declaration."""
    header = re.sub(r"\[\[.*?\]\]", " ", header)
    while True:
        m = re.search(r"\btemplate\s*<", header)
        if not m:
            return header
        depth, j = 0, m.end() - 1
        while j < len(header):
            depth += {"<": 1, ">": -1}.get(header[j], 0)
            if depth == 0:
                break
            j += 1
        header = header[: m.start()] + " " + header[j + 1 :]


def top_level(header, stop):
    """Index of the first `stop` character outside (), <> and []."""
    depth = 0
    for i, c in enumerate(header):
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth = max(0, depth - 1)
        elif c == stop and depth == 0:
            return i
    return -1


def declared_name(header):
    """The name a namespace-scope declaration introduces, or None."""
    header = drop_templates_heads(header).strip()
    if not header or header.startswith("using namespace") or header.startswith("static_assert"):
        return None
    m = re.match(r"using\s+([\w:]*?)(\w+)\s*$", header)
    if m:
        # A using-declaration; repeating one is harmless, but beside a
        # definition of the same name it makes calls ambiguous.
        return m.group(2)
    if re.match(r'extern\s*""', header):
        return None
    m = re.match(r"using\s+(\w+)\s*=", header)
    if m:
        return m.group(1)
    first = IDENT.match(header)
    if first and first.group(0).isupper() and re.match(r"[A-Z_0-9]+\s*\(", header):
        return None  # a macro invocation such as TEST(...)
    m = re.match(r"(?:(?:static|inline|constexpr|const|typedef)\s+)*(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)", header)
    if m and top_level(header, "=") < 0 and top_level(header, "(") < 0:
        return m.group(1)
    m = re.search(r"\boperator\b\s*(\S+?)\s*\(", header)
    if m:
        return "operator" + m.group(1)
    cut = top_level(header, "=")
    if cut < 0:
        cut = header.find("(")
    if cut < 0:
        cut = len(header)
    names = [w for w in IDENT.findall(header[:cut]) if w not in KEYWORDS]
    return names[-1] if names else None


def internal_names(code):
    """Yields (namespace path, name, kind) of names with internal linkage."""
    # Stack of ("anon" | "ns" | "other", namespace name); the path of named
    # namespaces decides which names meet in one unity file.
    stack, header, i, n = [], [], 0, len(code)
    while i < n:
        c = code[i]
        at_ns_scope = all(kind != "other" for kind, _ in stack)
        if c == "{":
            text = "".join(header).strip()
            header = []
            m = re.search(r"(?:^|\s|;)(inline\s+)?namespace\s*([\w:]*)\s*$", text)
            if at_ns_scope and m:
                stack.append(("ns", m.group(2)) if m.group(2) else ("anon", ""))
            elif at_ns_scope and re.search(r'extern\s*""\s*$', text):
                stack.append(("ns", ""))  # extern "C" { ... }: still namespace scope
            else:
                if at_ns_scope and text:
                    yield from classify(stack, text, True)
                stack.append(("other", ""))
            i += 1
            continue
        if c == "}":
            if stack:
                stack.pop()
            header = []
            i += 1
            continue
        if at_ns_scope:
            if c == ";":
                text = "".join(header).strip()
                header = []
                if text:
                    yield from classify(stack, text, False)
            else:
                header.append(c)
        i += 1


def alias_target(text):
    """`using A = B`, `namespace A = B` and `using B::A` may repeat when B is
    the same."""
    m = re.match(r"\s*(?:using|namespace)\s+\w+\s*=\s*(.*)$", text, re.S)
    if m:
        return " ".join(m.group(1).split())
    m = re.match(r"\s*using\s+(?:::)?([\w:]+)\s*$", text)
    return "using " + m.group(1) if m else None


def classify(stack, text, has_body):
    name = declared_name(text)
    if not name:
        return
    target = alias_target(text)
    if target is not None:
        name = f"{name} = {target}"
    in_anon = any(kind == "anon" for kind, _ in stack)
    path = "::".join(ns for kind, ns in stack if kind == "ns" and ns)
    words = set(IDENT.findall(drop_templates_heads(text)))
    is_type = bool(re.match(r"(?:struct|class|union|enum)\b", drop_templates_heads(text).strip()))
    is_function = not is_type and top_level(text, "=") < 0 and "(" in text
    if in_anon:
        if is_type and not has_body:
            return  # a forward declaration
        yield path, name
    elif "static" in words or (
        not is_function and not is_type and ({"const", "constexpr"} & words)
        and not ({"extern", "inline"} & words)):
        yield path, name
    elif is_type and has_body:
        yield path, name  # a class of a named namespace defined in a source


def scan(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code, macros = split_preprocessor(strip_code(f.read()))
    names = {f"{ns}::{name}" if ns else name for ns, name in internal_names(code)}
    return names, macros, set(IDENT.findall(code))


def targets_from_build(build_dir):
    """Target -> sources, read from the unity files CMake wrote."""
    groups = collections.defaultdict(set)
    for dirpath, _, files in os.walk(build_dir):
        if os.path.basename(dirpath) != "Unity":
            continue
        target = os.path.relpath(os.path.dirname(dirpath), build_dir)
        for name in files:
            if not name.endswith((".cxx", ".cpp")):
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                for m in re.finditer(r'#include\s+"([^"]+)"', f.read()):
                    groups[target].add(os.path.realpath(m.group(1)))
    return groups


def unity_skips():
    """The sources cmake/QuellithPackage.cmake keeps out of unity files."""
    with open(os.path.join(ROOT, "cmake", "QuellithPackage.cmake"), encoding="utf-8") as f:
        m = re.search(r"set\(QUELLITH_UNITY_SKIP(.*?)\)", f.read(), re.S)
    if not m:
        return set()
    lines = [line.split("#")[0].strip() for line in m.group(1).splitlines()]
    return {os.path.join(ROOT, line) for line in lines if line}


def targets_from_tree(paths):
    groups = collections.defaultdict(set)
    skips = unity_skips()
    for base in paths:
        for dirpath, dirs, files in os.walk(base):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
            rel = os.path.relpath(dirpath, ROOT)
            cmakelists = os.path.join(dirpath, "CMakeLists.txt")
            if not os.path.exists(cmakelists):
                continue
            with open(cmakelists, encoding="utf-8") as f:
                if "quellith_package(" not in f.read():
                    continue  # one program per source (bench/, fuzz/)
            for name in files:
                if name.endswith(".cpp") and os.path.join(dirpath, name) not in skips:
                    kind = "tests" if name.endswith("_test.cpp") else "library"
                    groups[f"{rel} ({kind})"].add(os.path.join(dirpath, name))
    return groups


def report(groups, paths, hiding):
    clashes = 0
    for target in sorted(groups):
        sources = sorted(s for s in groups[target] if any(s.startswith(p) for p in paths))
        if len(sources) < 2:
            continue
        defined = collections.defaultdict(list)
        macro_files, idents, names_of = collections.defaultdict(list), {}, {}
        for source in sources:
            names, macros, words = scan(source)
            idents[source] = words
            names_of[source] = names
            for name in names:
                defined[name].append(source)
            for macro in macros:
                macro_files[macro].append(source)
        lines = []
        clashing = collections.defaultdict(set)
        for name, files in defined.items():
            clashing[name.split(" = ")[0]].update(files)
        for name in sorted(clashing):
            variants = [d for d in defined if d.split(" = ")[0] == name]
            definitions = [v for v in variants if " = " not in v]
            aliases = [v for v in variants if " = " in v and " = using " not in v]
            if not definitions and len(aliases) < 2:
                continue  # aliases and using-declarations that may name one thing
            if len(clashing[name]) > 1:
                lines.append(f"  {name}: " + ", ".join(os.path.relpath(s, ROOT) for s in sorted(clashing[name])))
        # A name one source keeps to itself hides, or adds overloads to, the
        # same name another source takes from a header.
        for name in sorted(defined) if hiding else []:
            if " = " in name:
                continue
            short = name.split("::")[-1]
            users = [s for s in sources if s not in defined[name] and short in idents[s]
                     and not any(short == d.split(" = ")[0].split("::")[-1] for d in names_of[s])]
            if users:
                lines.append(f"  {name} (hides a name others use): "
                             + ", ".join(os.path.relpath(s, ROOT) for s in defined[name] + users))
        for macro in sorted(macro_files):
            users = [s for s in sources if macro in idents[s] or s in macro_files[macro]]
            if len(users) > 1:
                lines.append(f"  macro {macro}: " + ", ".join(os.path.relpath(s, ROOT) for s in users))
        if lines:
            clashes += len(lines)
            print(f"{target}:")
            print("\n".join(lines))
    return clashes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir")
    parser.add_argument("--hiding", action="store_true",
                        help="also list names one source keeps to itself that other sources "
                        "of the target use (from a header, say); many are harmless")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    paths = [os.path.realpath(p) for p in args.paths] or [ROOT]
    if args.build_dir:
        groups = targets_from_build(args.build_dir)
    else:
        groups = targets_from_tree(paths)
    clashes = report(groups, paths, args.hiding)
    if clashes:
        print(f"{clashes} clash(es)", file=sys.stderr)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
