// Gas flow meter DWN-5570: its consumption record, the panel that polls the live values and
// reads, labels and exports the consumption data, and the GSM settings it sends.
#pragma once

constexpr int DWN5570_PIN_SIZE = 12;    // 11 characters and the end
constexpr int DWN5570_DATE_SIZE = 80;
constexpr int DWN5570_TIME_SIZE = 32;

struct verbrauch_record {
    double gesamt, jahr, vorjahr;
    double monat[12], tag[10], stunde[24];
    double max_stunde, max_monat, max_tag;
    int gsmuse;
    char gsmpin[DWN5570_PIN_SIZE];
    double pu, pd, tu, td, qn, p3, weg;
    char datum[DWN5570_DATE_SIZE];
    char zeit[DWN5570_TIME_SIZE];
};
extern verbrauch_record verbrauch;

void dwn5570_register_callbacks();
void start_dwn_5570();
void stop_dwn_5570();
// Labels TAG_1 … TAG_10 with the reading's date and the nine calendar days before it.
void calculate_dwn5570_date();
void dwn5570_export_data();
// The PIN of the meter's "GSMPIN" reply becomes one "*" for the recordings and the display
// while the panel is open; returns the new byte count.
int dwn5570_mask_pin(char* bytes, int count);
