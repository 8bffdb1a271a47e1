// The test host's text-fit probe (text_fit_probe.cpp): a mark starts a new
// part of the run, so that one launcher start can check several states
// (window sizes) each on its own.
#pragma once

// Writes "--- <name>" to the text log and "[text-mark] <name>" to standard
// error, then forgets the texts logged and the cuts counted so far: each
// text drawn after the mark is logged again, and a cut is reported again
// once it lasts three frames after it.
void text_fit_probe_mark(const char *name);
