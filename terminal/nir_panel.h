// NIR spectrometer BRQ-6670: its settings record, the spectrum buffers, and the panel that
// sets the detector, takes dark and reference spectra and plots raw or absorbance spectra.
#pragma once

constexpr int NIR_POINTS = 656;

struct nir_settings {
    double blende, frequ, ymax, ymin;
    int offset, gain;
};
extern nir_settings nirvar;

extern int nir_array[NIR_POINTS];          // the spectrum being received
extern int nir_null_array[NIR_POINTS];     // reference
extern int nir_dunkel_array[NIR_POINTS];   // dark
extern double nir_array_double[NIR_POINTS];
extern int nir_pos;                        // the next index to fill
extern int nir_null, nir_dunkel;           // the next complete spectrum becomes reference / dark
extern int messungabs, messungea;
extern int nir_phandle;                    // the plot on GRAPH, -1 when there is none

void nir_register_callbacks();
void nir_reset();   // buffers and state as at program start
void start_nir();
void stop_nir();
