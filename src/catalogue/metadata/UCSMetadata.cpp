/*
 * Turns a search word into at most two search terms: the word itself and, when a lookup table
 * knows it, a sound category code. Two constant tables feed the lookup, one of English category
 * names and one of Spanish words. The first is copied into a list of Qt strings, both are merged
 * into one upper-case hash, and a search queries that hash. List and hash are built on first use,
 * the hash drawing on the list, and are then shared read-only by reference.
 */
#include "catalogue/metadata/UCSMetadata.h"

#include "platform/text/TextGraphemes.h"

#include <QRegularExpression>

namespace lumeret {

namespace {

// Each row holds the code, then the name. Row order matters if two names ever share a word:
// categoryCodes inserts in this order and a repeated key replaces the old value, so the later row
// would win.
constexpr const char* categoryList[][2] = {
    {"AIR", "Air"}, {"AERO", "Aircraft"}, {"ALRM", "Alarms"}, {"AMB", "Ambience"}, {"ANML", "Animals"},
    {"ARCHIVED", "Archived"}, {"BEEP", "Beeps"}, {"BELL", "Bells"}, {"BIRD", "Birds"}, {"BOAT", "Boats"},
    {"BLLT", "Bullets"}, {"TOON", "Cartoon"}, {"CERM", "Ceramics"}, {"CHAIN", "Chains"}, {"CHEM", "Chemicals"},
    {"CLOCK", "Clocks"}, {"CLOTH", "Cloth"}, {"COM", "Communications"}, {"CMPT", "Computers"},
    {"CREA", "Creatures"}, {"CRWD", "Crowds"}, {"DSGN", "Designed"}, {"DESTR", "Destruction"},
    {"DIRT", "Dirt & Sand"}, {"DOOR", "Doors"}, {"DRWR", "Drawers"}, {"ELEC", "Electricity"},
    {"EQUIP", "Equipment"}, {"EXPL", "Explosions"}, {"FART", "Farts"}, {"FGHT", "Fight"}, {"FIRE", "Fire"},
    {"FRWK", "Fireworks"}, {"FOLY", "Foley"}, {"FOOD", "Food & Drink"}, {"FEET", "Footsteps"}, {"GAME", "Games"},
    {"GEO", "Geothermal"}, {"GLAS", "Glass"}, {"GORE", "Gore"}, {"GUN", "Guns"}, {"HORN", "Horns"},
    {"HMN", "Human"}, {"ICE", "Ice"}, {"LASR", "Lasers"}, {"LETHR", "Leather"}, {"LIQ", "Liquid & Mud"},
    {"MACH", "Machines"}, {"MAG", "Magic"}, {"MECH", "Mechanical"}, {"METL", "Metal"}, {"MOTR", "Motors"},
    {"MOVE", "Movement"}, {"MUSC", "Musical"}, {"NATD", "Natural Disaster"}, {"OBJ", "Objects"},
    {"PAPR", "Paper"}, {"PLAS", "Plastic"}, {"RAIN", "Rain"}, {"ROBT", "Robots"}, {"ROCK", "Rocks"},
    {"ROPE", "Rope"}, {"RUBR", "Rubber"}, {"SCI", "Scifi"}, {"SNOW", "Snow"}, {"SPRT", "Sports"},
    {"SWSH", "Swooshes"}, {"TOOL", "Tools"}, {"TOY", "Toys"}, {"TRN", "Trains"}, {"UI", "User Interface"},
    {"VEGE", "Vegetation"}, {"VEH", "Vehicles"}, {"VOX", "Voices"}, {"WATR", "Water"}, {"WEAP", "Weapons"},
    {"WTHR", "Weather"}, {"WHST", "Whistles"}, {"WIND", "Wind"}, {"WNDW", "Windows"}, {"WING", "Wings"},
    {"WOOD", "Wood"},
};

// Spanish words (upper case, without accents) and their codes, in list order.
constexpr const char* spanishWords[][2] = {
    {"AGUA", "WATR"}, {"LLUVIA", "RAIN"}, {"VIENTO", "WIND"}, {"FUEGO", "FIRE"}, {"NIEVE", "SNOW"},
    {"HIELO", "ICE"}, {"PUERTA", "DOOR"}, {"PUERTAS", "DOOR"}, {"VENTANA", "WNDW"}, {"VENTANAS", "WNDW"},
    {"PASOS", "FEET"}, {"PISADAS", "FEET"}, {"MADERA", "WOOD"}, {"METAL", "METL"}, {"VIDRIO", "GLAS"},
    {"PAPEL", "PAPR"}, {"PLASTICO", "PLAS"}, {"TELA", "CLOTH"}, {"ROPA", "CLOTH"}, {"CUERO", "LETHR"},
    {"PIEDRA", "ROCK"}, {"PIEDRAS", "ROCK"}, {"TIERRA", "DIRT"}, {"ARENA", "DIRT"}, {"ANIMAL", "ANML"},
    {"ANIMALES", "ANML"}, {"PAJARO", "BIRD"}, {"PAJAROS", "BIRD"}, {"AVE", "BIRD"}, {"GENTE", "CRWD"},
    {"MULTITUD", "CRWD"}, {"VOZ", "VOX"}, {"VOCES", "VOX"}, {"AUTO", "VEH"}, {"AUTOS", "VEH"},
    {"COCHE", "VEH"}, {"VEHICULO", "VEH"}, {"MOTOR", "MOTR"}, {"TREN", "TRN"}, {"AVION", "AERO"},
    {"BARCO", "BOAT"}, {"CAMPANA", "BELL"}, {"CAMPANAS", "BELL"}, {"RELOJ", "CLOCK"}, {"HERRAMIENTA", "TOOL"},
    {"HERRAMIENTAS", "TOOL"}, {"ARMA", "WEAP"}, {"ARMAS", "WEAP"}, {"DISPARO", "GUN"}, {"EXPLOSION", "EXPL"},
    {"MAQUINA", "MACH"}, {"MAQUINAS", "MACH"}, {"ELECTRICIDAD", "ELEC"}, {"COMIDA", "FOOD"},
    {"AMBIENTE", "AMB"}, {"AMBIENCIA", "AMB"}, {"JUGUETE", "TOY"}, {"CADENA", "CHAIN"}, {"SOGA", "ROPE"},
    {"CUERDA", "ROPE"}, {"GOMA", "RUBR"}, {"CERAMICA", "CERM"}, {"MOVIMIENTO", "MOVE"}, {"CLIMA", "WTHR"},
    {"SILBATO", "WHST"}, {"CAJON", "DRWR"}, {"MAGIA", "MAG"}, {"ROBOT", "ROBT"}, {"PELEA", "FGHT"},
    {"DEPORTE", "SPRT"}, {"MUSICA", "MUSC"}, {"OBJETO", "OBJ"}, {"VEGETACION", "VEGE"}, {"ALARMA", "ALRM"},
    {"BOCINA", "HORN"}, {"HUMANO", "HMN"}, {"CUERNO", "HORN"}, {"ALAS", "WING"}, {"FUEGOS", "FRWK"},
};

}  // namespace

const std::vector<std::pair<QString, QString>>& UCSMetadata::categoryNames() {
    // Function-local statics are built exactly once, also under concurrent first use.
    static const std::vector<std::pair<QString, QString>> names = [] {
        std::vector<std::pair<QString, QString>> result;
        for (const auto& entry : categoryList) {
            result.emplace_back(QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1]));
        }
        return result;
    }();
    return names;
}

// A code becomes a key only where a name or word is spelled the same way: RAIN is a key, WATR is
// not.
const QHash<QString, QString>& UCSMetadata::categoryCodes() {
    static const QHash<QString, QString> codes = [] {
        QHash<QString, QString> result;
        for (const auto& [code, name] : categoryNames()) {
            const QString upper = name.toUpper();
            // The full name goes in whatever its length, so the exact text USER INTERFACE finds
            // UI; the pieces below add USER and INTERFACE.
            result.insert(upper, code);
            // Splitting at spaces and ampersands turns FOOD & DRINK into FOOD and DRINK, both
            // leading to FOOD. SkipEmptyParts drops the empty strings between neighbouring
            // separators.
            static const QRegularExpression separators(QStringLiteral("[ &]"));
            for (const QString& piece : upper.split(separators, Qt::SkipEmptyParts)) {
                if (graphemeCount(piece) >= 3) {
                    result.insert(piece, code);
                }
            }
        }
        for (const auto& entry : spanishWords) {
            const QString key = QString::fromLatin1(entry[0]);
            // English entries take precedence: METAL already has its code from the category name,
            // so the Spanish row changes nothing. Among equal Spanish rows the first would count,
            // the reverse of the insertion above.
            if (!result.contains(key)) {
                result.insert(key, QString::fromLatin1(entry[1]));
            }
        }
        return result;
    }();
    return codes;
}

QStringList UCSMetadata::searchAlternatives(const QString& word) {
    const QString upper = word.toUpper();
    const auto& codes = categoryCodes();
    const auto found = codes.constFind(upper);
    // Comparing with the code avoids searching the same term twice: "rain" maps to RAIN and comes
    // back alone, whereas "puertas" gives "puertas" and DOOR. The caller's spelling is kept in the
    // result; the upper-case form serves just the lookup.
    if (found != codes.constEnd() && *found != upper && graphemeCount(upper) >= 3) {
        return {word, *found};
    }
    return {word};
}

}  // namespace lumeret
