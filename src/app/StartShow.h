#pragma once
// The start procedure: puts the audio library in place, creates the slideshow form as the
// application's main form and starts the show. embedded: the table lives in the running
// executable's own file (only then may the audio library be taken from the project record).
class TAudioLibrary;
class THostWindow;
class TSlideTable;
class TPreviewForm;

// The audio library for the show: beside the executable, else in the system's library folders,
// else (embedded only) the project record's "Layer" copy. nullptr when there is none.
TAudioLibrary* PlaceAudioLibrary(TSlideTable& table, bool embedded);
// Writes the project record's "Layer" into a private directory made for the purpose, loads it
// from there and removes the file and the directory again. nullptr when it cannot.
TAudioLibrary* ExtractAudioLibrary(TSlideTable& table);

// host: the window of another program to draw into, nullptr for the full-screen show.
TPreviewForm* StartShow(TSlideTable& table, bool saverMode, bool embedded, THostWindow* host = nullptr);
