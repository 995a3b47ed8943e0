#pragma once
// Qt's own texts (the buttons of message boxes, the folder chooser) in the
// language of the programs' own texts, which is Chinese: the system's Chinese
// variant when the system speaks Chinese, simplified Chinese otherwise. The
// translations come from the system's Qt (Debian: qttranslations5-l10n).
// Call once the application object exists.

void LoadQtTranslations();
