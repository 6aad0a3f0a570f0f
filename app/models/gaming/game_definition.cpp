#include "models/gaming/game_definition.h"

namespace lagwarden {

GameProcessPlatform gameProcessPlatformForThisSystem()
{
#if defined(Q_OS_MACOS)
    return GameProcessPlatform::macos;
#else
    return GameProcessPlatform::linuxDesktop;
#endif
}

const QStringList &GameDefinition::processNamesFor(GameProcessPlatform platform) const
{
    switch (platform) {
    case GameProcessPlatform::windows:
        return windowsProcessNames;
    case GameProcessPlatform::linuxDesktop:
        return linuxProcessNames;
    case GameProcessPlatform::macos:
        break;
    }
    return macosProcessNames;
}

const QList<GameDefinition> &knownGames()
{
    static const QList<GameDefinition> games = [] {
        const auto game = [](const char *id, const char *name, QStringList windows, QStringList macos,
                              QStringList linuxNames, std::optional<QString> hint = std::nullopt) {
            return GameDefinition { QString::fromUtf8(id), QString::fromUtf8(name), std::move(windows),
                std::move(macos), std::move(linuxNames), std::move(hint) };
        };
        return QList<GameDefinition> {
            game("brawlhalla", "Brawlhalla", { "Brawlhalla" }, {}, {}),
            game("valorant", "Valorant", { "VALORANT-Win64-Shipping", "VALORANT" }, {}, {}),
            game("fortnite", "Fortnite", { "FortniteClient-Win64-Shipping" }, {}, {}),
            game("cod-warzone", "Call of Duty", { "cod" }, {}, {}),
            game("apex-legends", "Apex Legends", { "r5apex" }, {}, {}),
            game("league-of-legends", "League of Legends", { "League of Legends" },
                { "LeagueofLegends", "League of Legends" }, {}),
            game("cs2", "Counter-Strike 2", { "cs2" }, {}, { "cs2" }),
            game("overwatch2", "Overwatch 2", { "Overwatch" }, {}, {}),
            game("rocket-league", "Rocket League", { "RocketLeague" }, {}, {}),
            game("pubg", "PUBG", { "TslGame" }, {}, {}),
            game("dota2", "Dota 2", { "dota2" }, { "dota2" }, { "dota2" }),
            game("rainbow-six", "Rainbow Six Siege", { "RainbowSix" }, {}, {}),
            game("tarkov", "Escape from Tarkov", { "EscapeFromTarkov" }, {}, {}),
            game("helldivers2", "Helldivers 2", { "helldivers2" }, {}, {}),
            game("destiny2", "Destiny 2", { "destiny2" }, {}, {}),
            game("minecraft", "Minecraft", { "javaw" }, { "java" }, { "java" }, QStringLiteral("minecraft")),
            game("gta5", "GTA V", { "GTA5" }, {}, {}),
            game("roblox", "Roblox", { "RobloxPlayerBeta" }, { "RobloxPlayer" }, {}),
            game("rust", "Rust", { "RustClient" }, {}, {}),
            game("elden-ring", "Elden Ring", { "eldenring" }, {}, {}),
            game("cyberpunk", "Cyberpunk 2077", { "Cyberpunk2077" }, {}, {}),
        };
    }();
    return games;
}

const GameDefinition *knownGameById(const QString &gameId)
{
    for (const GameDefinition &game : knownGames()) {
        if (game.gameId == gameId)
            return &game;
    }
    return nullptr;
}

} // namespace lagwarden
