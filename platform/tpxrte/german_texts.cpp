// Qt's own texts in the windows the engine opens (the file and colour dialogs), in German: the
// program speaks German, and a Qt without its translations installed would answer in English.
#include <QCoreApplication>
#include <QTranslator>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Supplies German wording for Qt's built-in dialogs from a fixed table compiled into the program,
// so no translation files have to be loaded. Installing the translator once hooks it into Qt's
// lookup; from then on Qt asks it for a text by context and English source. A hit returns the
// German string, and a miss returns a null string, which lets Qt go on to other translators and
// finally to the English source.
struct GermanText {
    // The Qt class name under which the text is looked up. It is part of the key: "Delete" is
    // listed for both QFileDialog and QLineEdit, and each could be worded differently.
    const char* context;
    // Must equal Qt's source text byte for byte, including the ampersand, colon and line breaks.
    // "&Open" and "Open" are therefore separate entries, and a text that differs in one character
    // simply stays English.
    const char* english;
    // UTF-8 text. Placeholders such as %1 have to be kept, because Qt fills them in after the
    // translation; an ampersand marks the mnemonic letter and may sit on a different letter than
    // in English.
    const char* german;
};

// The order doesn't affect the result as long as no pair of context and English text occurs twice;
// with a duplicate the first would win. Entries whose German equals the English, such as "OK",
// still have a use: they count as found, so Qt asks no further translator.
constexpr GermanText kTexts[] = {
    {"QFileDialog", "&Open", "Ö&ffnen"},
    {"QFileDialog", "Open", "Öffnen"},
    {"QFileDialog", "&Save", "&Speichern"},
    {"QFileDialog", "Save As", "Speichern unter"},
    {"QFileDialog", "&Choose", "&Auswählen"},
    {"QFileDialog", "Cancel", "Abbrechen"},
    {"QFileDialog", "Look in:", "Suchen in:"},
    {"QFileDialog", "File &name:", "Datei&name:"},
    {"QFileDialog", "Files of type:", "Dateityp:"},
    {"QFileDialog", "Directory:", "Verzeichnis:"},
    {"QFileDialog", "All Files (*)", "Alle Dateien (*)"},
    {"QFileDialog", "Back", "Zurück"},
    {"QFileDialog", "Go back", "Zurück"},
    {"QFileDialog", "Go Back", "Zurück"},
    {"QFileDialog", "Forward", "Vor"},
    {"QFileDialog", "Go forward", "Vor"},
    {"QFileDialog", "Parent Directory", "Übergeordnetes Verzeichnis"},
    {"QFileDialog", "Go to the parent directory", "Zum übergeordneten Verzeichnis"},
    {"QFileDialog", "Create New Folder", "Neuen Ordner erstellen"},
    {"QFileDialog", "Create a New Folder", "Neuen Ordner erstellen"},
    {"QFileDialog", "List View", "Liste"},
    {"QFileDialog", "Change to list view mode", "Als Liste anzeigen"},
    {"QFileDialog", "Detail View", "Details"},
    {"QFileDialog", "Change to detail view mode", "Mit Details anzeigen"},
    {"QFileDialog", "Sidebar", "Seitenleiste"},
    {"QFileDialog", "List of places and bookmarks", "Orte und Lesezeichen"},
    {"QFileDialog", "Files", "Dateien"},
    {"QFileDialog", "Recent Places", "Zuletzt besucht"},
    {"QFileDialog", "New Folder", "Neuer Ordner"},
    {"QFileDialog", "&New Folder", "&Neuer Ordner"},
    {"QFileDialog", "&Rename", "&Umbenennen"},
    {"QFileDialog", "&Delete", "&Löschen"},
    {"QFileDialog", "Delete", "Löschen"},
    {"QFileDialog", "Show &hidden files", "&Versteckte Dateien anzeigen"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Soll \"%1\" wirklich gelöscht werden?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     "\"%1\" ist schreibgeschützt.\nSoll es trotzdem gelöscht werden?"},
    {"QFileDialog", "Could not delete directory.", "Das Verzeichnis konnte nicht gelöscht werden."},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "%1 existiert bereits.\nSoll die Datei ersetzt werden?"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nDie Datei wurde nicht gefunden.\nBitte prüfen Sie den Dateinamen."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nDas Verzeichnis wurde nicht gefunden.\nBitte prüfen Sie den Verzeichnisnamen."},
    {"QFileDialog", "Open the combo box selection popup", "Auswahlliste öffnen"},
    {"QFileSystemModel", "Name", "Name"},
    {"QFileSystemModel", "Size", "Größe"},
    {"QFileSystemModel", "Type", "Typ"},
    {"QFileSystemModel", "Kind", "Art"},
    {"QFileSystemModel", "Date Modified", "Änderungsdatum"},
    {"QFileSystemModel", "Computer", "Arbeitsplatz"},
    {"QFileSystemModel", "My Computer", "Arbeitsplatz"},
    {"QFileSystemModel", "Invalid filename", "Ungültiger Dateiname"},
    {"QAbstractFileIconProvider", "Folder", "Ordner"},
    {"QAbstractFileIconProvider", "Drive", "Laufwerk"},
    {"QAbstractFileIconProvider", "File", "Datei"},
    {"QAbstractFileIconProvider", "%1 File", "%1-Datei"},
    {"QAbstractFileIconProvider", "Unknown", "Unbekannt"},
    {"QAbstractFileIconProvider", "Shortcut", "Verknüpfung"},
    {"QAbstractFileIconProvider", "Alias", "Alias"},
    // The colour dialog behind colour controls; its mnemonics stay distinct.
    {"QColorDialog", "Select Color", "Farbe auswählen"},
    {"QColorDialog", "Hu&e:", "Farb&ton:"},
    {"QColorDialog", "&Sat:", "&Sättigung:"},
    {"QColorDialog", "&Val:", "&Wert:"},
    {"QColorDialog", "&Red:", "&Rot:"},
    {"QColorDialog", "&Green:", "&Grün:"},
    {"QColorDialog", "Bl&ue:", "Bla&u:"},
    {"QColorDialog", "A&lpha channel:", "A&lphakanal:"},
    {"QColorDialog", "&HTML:", "&HTML:"},
    {"QColorDialog", "&Basic colors", "Grund&farben"},
    {"QColorDialog", "&Custom colors", "&Eigene Farben"},
    {"QColorDialog", "&Add to Custom Colors", "Zu eigenen Farben hin&zufügen"},
    {"QColorDialog", "&Pick Screen Color", "Farbe vom Bildschirm &aufnehmen"},
    {"QColorDialog", "Cursor at %1, %2\nPress ESC to cancel", "Zeiger bei %1, %2\nEsc bricht ab"},
    // Standard buttons that no caller captions take the platform theme's texts.
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Cancel", "Abbrechen"},
    {"QPlatformTheme", "Close", "Schließen"},
    {"QPlatformTheme", "&Yes", "&Ja"},
    {"QPlatformTheme", "&No", "&Nein"},
    {"QDialogButtonBox", "OK", "OK"},
    {"QDialogButtonBox", "&OK", "&OK"},
    {"QDialogButtonBox", "Cancel", "Abbrechen"},
    {"QDialogButtonBox", "&Cancel", "&Abbrechen"},
    {"QDialogButtonBox", "&Yes", "&Ja"},
    {"QDialogButtonBox", "&No", "&Nein"},
    {"QLineEdit", "&Undo", "&Rückgängig"},
    {"QLineEdit", "&Redo", "Wieder&herstellen"},
    {"QLineEdit", "Cu&t", "&Ausschneiden"},
    {"QLineEdit", "&Copy", "&Kopieren"},
    {"QLineEdit", "&Paste", "Einf&ügen"},
    {"QLineEdit", "Delete", "Löschen"},
    {"QLineEdit", "Select All", "Alles auswählen"},
};

// Overrides the lookup itself instead of loading a message file, so the base class holds no data
// of its own.
class GermanTranslator : public QTranslator {
public:
    // The unnamed parameters are Qt's disambiguation text and plural number. Both are ignored, so
    // one source text has one German form per context whatever the count is.
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (!context || !sourceText) return {};
        // A linear search is enough for a table of this size. Contents are compared, not pointers,
        // since Qt passes its own copies of the strings.
        for (const GermanText& t : kTexts)
            if (!std::strcmp(t.context, context) && !std::strcmp(t.english, sourceText)) return QString::fromUtf8(t.german);
        // This must be a null string, not an empty one made from "": Qt takes a null result as
        // "not translated", while a non-null empty string would blank the label.
        return {};
    }
    // With no file loaded, the base class would report an empty translator, and for an empty one
    // Qt doesn't send the language change event at installation.
    bool isEmpty() const override { return false; }
};

}  // namespace

// Needs the application object to exist, since Qt refuses to install a translator before that.
// Call it before the dialogs are created, so that they pick up German texts from the start.
void InstallGermanTexts() {
    static GermanTranslator* translator = nullptr;
    // Later calls do nothing; a second installation would only put another lookup of the same
    // table in front.
    if (translator) return;
    // Qt doesn't take ownership of an installed translator and uses the pointer for as long as it
    // is installed, so the object is kept for the life of the process.
    translator = new GermanTranslator;
    QCoreApplication::installTranslator(translator);
}

}  // namespace tpx::detail
