#pragma once
// The start procedure: puts the audio library in place, creates the slideshow form as the
// application's main form and starts the show. embedded: the table lives in the running
// executable's own file (only then may the audio library be taken from the project record).
class TSlideTable;
class TPreviewForm;

TPreviewForm* StartShow(TSlideTable& table, bool saverMode, bool embedded);
