#!/usr/bin/env python3
"""Renders a manual page written in a small subset of Markdown (docs/man/*.md,
readable as they are) into man(7) roff, so that each page has one source.

    man.py SOURCE.md OUT.1 [VERSION]

The subset:
    # name(1) -- summary            the title, once, first
    ## Heading                      a section (.SH)
    paragraph lines                 joined into one paragraph (.PP)
    - item                          a bulleted item (.IP), continued by indented lines
    `term`                          a term on a line of its own, followed by
    : its description               ": " lines (.TP); continued by indented lines
    ```                             a block shown as written (.nf/.fi)
Inline: `code` and **bold** in bold, *word* in italics.
"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def inline(text):
    out, pos = [], 0
    for m in re.finditer(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*", text):
        out.append(escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escape(m.group(2)) + "\\fR")
        else:
            out.append("\\fI" + escape(m.group(3)) + "\\fR")
        pos = m.end()
    out.append(escape(text[pos:]))
    line = "".join(out)
    # A line that starts with a dot or an apostrophe would be a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def render(source, version):
    lines = source.splitlines()
    if not lines or not lines[0].startswith("# "):
        raise SystemExit("man.py: the first line must be '# name(1) -- summary'")
    m = re.match(r"# (\S+)\((\d)\) -- (.+)$", lines[0])
    if not m:
        raise SystemExit(f"man.py: bad title line: {lines[0]!r}")
    name, section, summary = m.groups()
    out = [f'.TH {name.upper()} {section} "" "vumospi {version}" "vumospi manual"', ".SH NAME",
           f"{escape(name)} \\- {inline(summary)}"]
    para = []

    def flush():
        if para:
            out.append(inline(" ".join(para)))
            para.clear()

    i = 1
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            out += [".PP", ".RS 4", ".nf"]
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(escape(lines[i]) if lines[i][:1] not in (".", "'") else "\\&" + escape(lines[i]))
                i += 1
            out += [".fi", ".RE"]
        elif line.startswith("## "):
            flush()
            out.append(".SH " + escape(line[3:].upper()))
        elif line.startswith("- "):
            flush()
            out += [".IP \\(bu 2", inline(line[2:])]
        elif line.startswith(": "):
            flush()
            out.append(inline(line[2:]))
        elif re.fullmatch(r"`[^`]+`", line.strip()) and i + 1 < len(lines) and lines[i + 1].startswith(": "):
            flush()
            out += [".TP", inline(line.strip())]
        elif line.startswith("  ") and line.strip():
            para.append(line.strip()) if para else out.append(inline(line.strip()))
        elif not line.strip():
            flush()
            if i + 1 < len(lines) and lines[i + 1].strip() and not lines[i + 1].startswith(("## ", "- ", "```", "`")):
                out.append(".PP")
        else:
            para.append(line.strip())
        i += 1
    flush()
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit("usage: man.py SOURCE.md OUT.1 [VERSION]")
    with open(sys.argv[1]) as f:
        text = render(f.read(), sys.argv[3] if len(sys.argv) == 4 else "")
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
