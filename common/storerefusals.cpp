// The store's refusals as sentences (see storerefusals.h).

#include "common/storerefusals.h"

#include <array>
#include <utility>

namespace ovc {

namespace {

QString& itemNoun()
{
    static QString noun = QStringLiteral("item");
    return noun;
}

} // namespace

void setStoredItemNoun(const QString& noun)
{
    itemNoun() = noun.isEmpty() ? QStringLiteral("item") : noun;
}

std::optional<QString> StoreRefusalSentence(std::string_view message)
{
    const auto start = message.find("<U-OV");
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto end = message.find('>', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view code = message.substr(start + 1, end - start - 1);
    const QString noun = itemNoun();
    // The codes the store routines raise (routines/OV51.m lists them).
    const std::array<std::pair<std::string_view, QString>, 11> sentences{{
        {"U-OVBADNAME", QStringLiteral("The store does not accept this name: a name may be at most 200 bytes long "
                                       "(a letter such as \"ö\" takes two) and may not hold a double quote or a "
                                       "control character such as a tab.")},
        {"U-OVNAMETAKEN", QStringLiteral("The name is already taken: another user has just used it. Choose "
                                         "another name.")},
        {"U-OVNOITEM", QStringLiteral("The %1 no longer exists in the store: another user has deleted it.").arg(noun)},
        {"U-OVNOCUBE", QStringLiteral("The cube no longer exists in the store: another user has deleted it.")},
        {"U-OVNODIM", QStringLiteral("A dimension used here no longer exists in the store: another user has "
                                     "changed the cubes.")},
        {"U-OVNOMEASURE", QStringLiteral("A measure used here no longer exists in its cube: another user has "
                                         "changed the cube.")},
        {"U-OVBADLIST", QStringLiteral("The store refused a list it was sent as malformed.")},
        {"U-OVDIMCOUNT", QStringLiteral("The store refused a fact whose dimension values do not match the "
                                        "cube's dimensions.")},
        {"U-OVMEASCOUNT", QStringLiteral("The store refused a fact whose measure values do not match the cube's "
                                         "measures.")},
        {"U-OVBADVALUE", QStringLiteral("The store refused a value longer than 255 bytes or holding a control "
                                        "character.")},
        {"U-OVNOTNUM", QStringLiteral("The store refused a measure value that is not a number.")},
    }};
    for (const auto& [name, sentence] : sentences)
        if (code == name)
            return sentence;
    return QStringLiteral("The store refused the request (%1).").arg(QString::fromUtf8(code.data(), qsizetype(code.size())));
}

QString ErrorText(std::string_view message)
{
    if (std::optional<QString> sentence = StoreRefusalSentence(message))
        return *sentence;
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

QString ErrorText(const std::exception& error)
{
    return ErrorText(std::string_view(error.what()));
}

} // namespace ovc
