export default {
  nav: {
    mods: "Mods",
    game_profiles: "Copies",
    setting: "Settings",
    server_service: "Server Service",
    about: "About",
  },
};
