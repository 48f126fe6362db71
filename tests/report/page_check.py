#!/usr/bin/env python3
"""Checks a KEDUZA page and prints the values it carries.

usage: page_check.py PAGE

The page must parse as well-formed XHTML, each <svg> must parse again on its
own as an XML fragment, and the page must be self-contained: no script, no
external reference, nothing written in a way an HTML parser reads otherwise
(a non-void HTML element closed as <x/>).

On success prints, one per line, "KEY<TAB>VALUE<TAB>CLASS" for every
"KEY = VALUE" line of a tooltip: an SVG <title> (CLASS: that of the element
the title belongs to) or an HTML title attribute (CLASS: that of its
element). When a tooltip's first line has no " = ", it names what the
following lines are of: their keys are that line, a space and their own key
("Region 3, period 1 step 2:" and "SUM IN = 1.5" give "Region 3, period 1
step 2: SUM IN"). Then "svg<TAB>N" with the number of svg elements, and exits 0. On failure prints the reason to standard error and exits 1.
"""
import re
import sys
import xml.etree.ElementTree as ET

XHTML = "{http://www.w3.org/1999/xhtml}"
SVG = "{http://www.w3.org/2000/svg}"
HTML_VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
             "source", "track", "wbr"}
FORBIDDEN = {"script", "link", "img", "iframe", "object", "embed", "audio", "video", "image",
             "foreignObject"}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def main():
    if len(sys.argv) != 2:
        fail("usage: page_check.py PAGE")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"not UTF-8: {e}")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail(f"not well-formed: {e}")
    if root.tag != XHTML + "html":
        fail(f"root element is {root.tag}, not the XHTML html element")
    if root.find(XHTML + "head/" + XHTML + "title") is None:
        fail("no head/title")

    svg_tags = set()
    svgs = 0
    for el in root.iter():
        name = local(el.tag)
        if name in FORBIDDEN:
            fail(f"forbidden element <{name}>")
        for attr, value in el.attrib.items():
            a = local(attr)
            if a in ("href", "src", "srcset", "action", "data", "poster") and not value.startswith("#"):
                fail(f"external reference {a}={value!r} on <{name}>")
            if a.startswith("on"):
                fail(f"event handler attribute {a} on <{name}>")
            if a == "style" and ("url(" in value or "@import" in value):
                fail(f"style attribute refers outside: {value!r}")
        if name == "style":
            css = el.text or ""
            if re.search(r"url\(\s*['\"]?(?!#)", css) or "@import" in css:
                fail("a style sheet refers outside the page")
        if el.tag.startswith(SVG):
            svg_tags.add(name)
        if el.tag == SVG + "svg":
            svgs += 1
            try:
                ET.fromstring(ET.tostring(el))
            except ET.ParseError as e:
                fail(f"an svg is not a well-formed fragment: {e}")
    # The page is read by HTML parsers too: a non-void HTML element must not be self-closed.
    for m in re.finditer(r"<([A-Za-z][A-Za-z0-9-]*)\b[^<>]*/>", text):
        name = m.group(1)
        if name not in HTML_VOID and name not in svg_tags:
            fail(f"<{name}/> is not closed the way an HTML parser reads it")
    # And each svg on its own, as written (not re-serialised).
    for m in re.finditer(r"<svg\b.*?</svg>", text, re.S):
        try:
            ET.fromstring(m.group(0))
        except ET.ParseError as e:
            fail(f"an svg as written is not a well-formed fragment: {e}")

    out = []

    def tooltip(text, cls):
        lines = text.split("\n")
        context = ""
        if lines and " = " not in lines[0]:
            context = lines[0] + " "
            lines = lines[1:]
        for line in lines:
            key, sep, value = line.rpartition(" = ")
            if sep:
                out.append(f"{context}{key}\t{value}\t{cls}")

    for parent in root.iter():
        for el in parent.findall(SVG + "title"):
            tooltip(el.text or "", parent.get("class", ""))
    for el in root.iter():
        if el.tag.startswith(XHTML) and el.get("title") is not None:
            tooltip(el.get("title"), el.get("class", ""))
    sys.stdout.write("".join(line + "\n" for line in out))
    print(f"svg\t{svgs}")


if __name__ == "__main__":
    main()
