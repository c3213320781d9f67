export default {
  nav: {
    mods: "模组",
    game_profiles: "副本",
    setting: "设置",
    server_service: "服务器服务",
    about: "关于",
  },
};
