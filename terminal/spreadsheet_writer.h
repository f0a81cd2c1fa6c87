// Spreadsheet writer: files of the old BIFF record format (start, dimensions, blank, integer,
// number and label cells, end) for the gas flow meter's consumption export.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int EXCEL_LABEL_MAX = 255;

// ExcelWriteData types.
constexpr int EXCEL_BLANK = 1, EXCEL_INTEGER = 2, EXCEL_NUMBER = 3, EXCEL_LABEL = 4;

// The open file after its start and dimension records, or nullptr (with a pop-up).
FILE* ExcelCreateFile(const char* fileName);
// value: a uint16_t for integers, a double for numbers, a NUL-terminated text for labels.
int ExcelWriteData(FILE* file, int type, int row, int column, const void* value, int shaded);
int ExcelCloseFile(FILE* file);

int ExcelWriteHeader(FILE* file, int type, int length);
int ExcelWriteBOF(FILE* file);
int ExcelWriteDimensions(FILE* file);
int ExcelWriteEOF(FILE* file);
int ExcelWriteBlank(FILE* file, int row, int column, int shaded);
int ExcelWriteInteger(FILE* file, int row, int column, uint16_t value, int shaded);
int ExcelWriteDouble(FILE* file, int row, int column, double value, int shaded);
int ExcelWriteLabel(FILE* file, int row, int column, const char* text, int shaded);
