#pragma once
// Private copies of fonts the program needs but the system lacks. A description is "face|file name":
// when the face is not installed, the font data is written to <folder>/<file name> and added to this
// process only; RemovePrivateFonts takes it away again and deletes the file.

#include <QString>
#include <QStringList>

#include <functional>

// `descriptions`: "face|file" entries; `faceInstalled`: whether the system has a face (by any of its
// names, localised ones included); `fontSource`: a readable font file for a face, empty when there is none.
using FaceQuery = std::function<bool(const QString &face)>;
using FontSourceFinder = std::function<QString(const QString &face)>;
void InstallPrivateFonts(const QString &folder, const QStringList &descriptions, const FaceQuery &faceInstalled,
                         const FontSourceFinder &fontSource);
// The system's answer: QFontDatabase knows the face under this name.
bool SystemHasFace(const QString &face);
void RemovePrivateFonts();
// Files written by the last InstallPrivateFonts, in order.
QStringList InstalledPrivateFontFiles();

// Where the data of the application face can be found: beside the executable (fonts/) or in the
// system's font folders.
QString FindApplicationFontSource(const QString &face);

// The application font's description: face name and private file name.
inline const QString kAppFontDescription = QStringLiteral("나눔고딕코딩|f_ngc.tmp");
