// The compose commands carried out on the composer: the main window plans a
// composition with the compose unit (app/compose.h) and opens the composer
// on the plan here.
#pragma once

#include "app/compose.h"

#include <cstdint>
#include <string>
#include <vector>

class TSndMailForm;
enum class TComposeOpener;

// What the composer marks when a composition of this kind is stored.
TComposeOpener OpenerOf(TComposeKind kind);

// Prepares the composer for a plan and shows it: empties the CC, BCC and
// attachment lists, fills the From list, the letter box, the CC box and
// the editor, appends the record and shows the window.
void OpenComposer(TSndMailForm &form, const TComposePlan &plan, TComposeOpener opener,
                  const std::vector<std::string> &accountNames);
// Opens the composer on the stored record recno (outgoing, draft, sent or
// failed) for editing. An enciphered record asks for its pass phrase first
// and the editor gets its text deciphered; the message is sent enciphered
// with that pass phrase again.
void OpenComposerAgain(TSndMailForm &form, std::uint32_t recno,
                       const std::vector<std::string> &viewerLines,
                       const std::vector<std::string> &accountNames);
