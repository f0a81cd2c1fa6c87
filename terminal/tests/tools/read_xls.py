"""Prints every cell of the first sheet of an old-format spreadsheet, one "row,column,kind,value" per line."""
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], encoding_override="cp1252")
sheet = book.sheet_by_index(0)
kinds = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}
for row in range(sheet.nrows):
    for column in range(sheet.ncols):
        cell = sheet.cell(row, column)
        if cell.ctype in kinds:
            print(f"{row},{column},{kinds[cell.ctype]},{cell.value!r}")
