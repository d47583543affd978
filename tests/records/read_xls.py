#!/usr/bin/python3
"""Reads an .xls workbook with an independent reader and prints what the log tests check, as JSON.

usage: read_xls.py xlrd|gnumeric FILE
Output: {"sheets": [...], "names": {name: "SHEET!A1:H1"}, "widths" (xlrd, 1/256 character) or
"widthPoints" (gnumeric, points) per column,
"frozenRows": n, "filter": "A1:H1" or null, "allText": bool, "rows": [[8 texts], ...]}
"""
import json
import os
import subprocess
import sys
import tempfile


def col_letter(c):
    return chr(ord('A') + c)


def read_xlrd(path):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False)
    sheet = book.sheet_by_index(0)
    names = {}
    for n in book.name_obj_list:
        ref = n.result.value[0].coords if n.result and n.result.value else None
        if ref:
            shx, _, rlo, rhi, clo, chi = ref
            area = "%s%d:%s%d" % (col_letter(clo), rlo + 1, col_letter(chi - 1), rhi)
            names[n.name] = {"area": area, "sheet": book.sheet_names()[shx],
                             "hidden": bool(n.hidden), "local": n.scope >= 0}
    rows, all_text = [], True
    for r in range(sheet.nrows):
        rows.append([sheet.cell_value(r, c) for c in range(sheet.ncols)])
        all_text = all_text and all(sheet.cell_type(r, c) == xlrd.XL_CELL_TEXT
                                    for c in range(sheet.ncols) if sheet.cell_value(r, c) != "")
    widths = {str(c): info.width for c, info in sheet.colinfo_map.items()}
    flt = names.get("_FilterDatabase")
    return {
        "sheets": book.sheet_names(),
        "names": {k: v["sheet"] + "!" + v["area"] for k, v in names.items() if not v["hidden"]},
        "widths": widths,
        "defaultWidth": sheet.defcolwidth,
        "frozenRows": sheet.horz_split_pos if sheet.panes_are_frozen else 0,
        "filter": flt["area"] if flt else None,
        "font": [book.font_list[0].name, book.font_list[0].height],
        "allText": all_text,
        "rows": rows,
    }


def read_gnumeric(path):
    import gzip
    import xml.etree.ElementTree as ET
    ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.gnumeric")
        proc = subprocess.run(["ssconvert", "--export-type=Gnumeric_XmlIO:sax", path, out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        if proc.returncode != 0 or not os.path.exists(out):
            raise SystemExit("ssconvert failed: " + proc.stderr.decode(errors="replace"))
        with gzip.open(out) as f:
            root = ET.parse(f).getroot()
    sheets = root.findall("gnm:Sheets/gnm:Sheet", ns)
    names = {}
    for n in root.findall("gnm:Names/gnm:Name", ns):
        names[n.find("gnm:name", ns).text] = n.find("gnm:value", ns).text.replace("$", "")
    sheet = sheets[0]
    # Gnumeric keeps widths in points, proportional to the stored widths.
    widths = {}
    for ci in sheet.findall("gnm:Cols/gnm:ColInfo", ns):
        count = int(ci.get("Count", "1"))
        for c in range(int(ci.get("No")), int(ci.get("No")) + count):
            widths[str(c)] = float(ci.get("Unit"))
    freeze = sheet.find("gnm:SheetLayout/gnm:FreezePanes", ns)
    frozen = 0
    if freeze is not None:
        unfrozen = freeze.get("UnfrozenTopLeft")
        frozen = int(''.join(ch for ch in unfrozen if ch.isdigit())) - 1
    flt = sheet.find("gnm:Filters/gnm:Filter", ns)
    cells = {}
    all_text = True
    max_row = -1
    for cell in sheet.findall("gnm:Cells/gnm:Cell", ns):
        r, c = int(cell.get("Row")), int(cell.get("Col"))
        cells[(r, c)] = cell.text or ""
        all_text = all_text and cell.get("ValueType") == "60"
        max_row = max(max_row, r)
    rows = [[cells.get((r, c), "") for c in range(8)] for r in range(max_row + 1)]
    return {
        "sheets": [s.find("gnm:Name", ns).text for s in sheets],
        "names": names,
        "widthPoints": widths,
        "frozenRows": frozen,
        "filter": flt.get("Area") if flt is not None else None,
        "allText": all_text,
        "rows": rows,
    }


def main():
    reader, path = sys.argv[1], sys.argv[2]
    result = read_xlrd(path) if reader == "xlrd" else read_gnumeric(path)
    sys.stdout.write(json.dumps(result, ensure_ascii=True))


if __name__ == "__main__":
    main()
