import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import {
  deriveDefaultLibraryPath,
  useSettingsStore,
} from "../../frontend/src/stores/settings";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let native: FakeNative;
beforeEach(() => {
  setActivePinia(createPinia());
  native = fakeNative();
  setTransport(native.invoke);
});
afterEach(() => setTransport(undefined));

// Settings keys as stored; a missing key fails the read as the native side does.
function storedSettings(kv: Record<string, string>, mainExe?: string) {
  native
    .returns("t_load_env", "C:\\Games\\copy\\7DaysToDie.exe")
    .on("t_get_main_game_exe_path", () => {
      if (mainExe === undefined) throw "Main game profile not found";
      return mainExe;
    })
    .on("t_load_kv", ({ k }) => {
      if (!(String(k) in kv))
        throw `Key '${String(k)}' not found in the database.`;
      return kv[String(k)];
    })
    .returns("t_save_kv", null);
}

describe("settings", () => {
  test.each([
    ["D:\\Games\\7DaysToDie.exe", "D:/Brindlow/Library"],
    ["d:/x", "d:/Brindlow/Library"],
    [
      "E:\\SteamLibrary\\steamapps\\common\\7 Days To Die\\7DaysToDie.exe",
      "E:/Brindlow/Library",
    ],
    ["/home/user/7DaysToDie.exe", ""],
    ["1:\\x", ""],
    ["", ""],
  ])("the default library for %s is %s", (exe, library) => {
    expect(deriveDefaultLibraryPath(exe)).toBe(library);
  });

  test("the load reads six values strictly one after the other", async () => {
    storedSettings({}, "E:\\x\\7DaysToDie.exe");
    native
      .hold("t_load_env")
      .hold("t_get_main_game_exe_path")
      .hold("t_load_kv");
    const done = useSettingsStore().load();
    const steps: string[][] = [];
    for (let i = 0; i < 6; i++) {
      await flush();
      steps.push(
        native.sent.map(
          (s) => `${s.name}${s.args.k ? ` ${String(s.args.k)}` : ""}`,
        ),
      );
      await native.release();
    }
    await done;
    expect(steps.map((s) => s.length)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(steps[5]).toEqual([
      "t_load_env",
      "t_get_main_game_exe_path",
      "t_load_kv language",
      "t_load_kv close_action",
      "t_load_kv launch_preference",
      "t_load_kv library_path",
    ]);
  });

  test("a first start falls back to every default and derives the library from the main game", async () => {
    storedSettings(
      {},
      "E:\\SteamLibrary\\steamapps\\common\\7 Days To Die\\7DaysToDie.exe",
    );
    const settings = useSettingsStore();
    await settings.load();
    expect(settings.language).toBe("zh");
    expect(settings.closeAction).toBe("hide_to_tray");
    expect(settings.launchPreference).toBe("steam");
    expect(settings.libraryPath).toBe("E:/Brindlow/Library");
    expect(settings.libraryPathSource).toBe("derived");
    expect(settings.exePath).toBe("C:\\Games\\copy\\7DaysToDie.exe");
  });

  test("without the main game's path the library is unavailable", async () => {
    storedSettings({});
    const settings = useSettingsStore();
    await settings.load();
    expect(settings.libraryPath).toBe("");
    expect(settings.libraryPathSource).toBe("unavailable");
  });

  test.each([
    [
      { language: "EN", close_action: "Quit", launch_preference: "EXE" },
      "zh",
      "hide_to_tray",
      "steam",
    ],
    [
      { language: "en", close_action: "quit", launch_preference: "exe" },
      "en",
      "quit",
      "exe",
    ],
    [
      { language: "fr", close_action: " quit", launch_preference: "steam" },
      "zh",
      "hide_to_tray",
      "steam",
    ],
  ])("stored %o reads as %s, %s, %s", async (kv, language, close, launch) => {
    storedSettings(kv, "D:\\7DaysToDie.exe");
    const settings = useSettingsStore();
    await settings.load();
    expect([
      settings.language,
      settings.closeAction,
      settings.launchPreference,
    ]).toEqual([language, close, launch]);
  });

  test.each([
    ["   ", "D:/Brindlow/Library", "derived"],
    [" F:\\Mods ", " F:\\Mods ", "explicit"],
  ])(
    "a stored library path %j shows %j (%s)",
    async (stored, shown, source) => {
      storedSettings({ library_path: stored }, "D:\\7DaysToDie.exe");
      const settings = useSettingsStore();
      await settings.load();
      expect(settings.libraryPath).toBe(shown);
      expect(settings.libraryPathSource).toBe(source);
    },
  );

  test("a failed write of the launch preference, the language or the close behaviour leaves the stored one", async () => {
    storedSettings({}, "D:\\7DaysToDie.exe");
    native.fail("t_save_kv", "UnableSaveData");
    const settings = useSettingsStore();
    await expect(settings.updateLaunchPreference("exe")).rejects.toBe(
      "UnableSaveData",
    );
    expect(settings.launchPreference).toBe("steam");
    await expect(settings.updateLanguage("en")).rejects.toBe("UnableSaveData");
    expect(settings.language).toBe("zh");
    await expect(settings.updateCloseAction("quit")).rejects.toBe(
      "UnableSaveData",
    );
    expect(settings.closeAction).toBe("hide_to_tray");
  });

  test("auto find keeps the old path and fails when nothing is found, and the derived library follows the main game only", async () => {
    storedSettings({}, "D:\\7DaysToDie.exe");
    const settings = useSettingsStore();
    await settings.load();
    native.fail("t_find_env", "Finding 7 days to die executables Error: none");
    await expect(settings.autoFind()).rejects.toBe(
      "Finding 7 days to die executables Error: none",
    );
    expect(settings.exePath).toBe("C:\\Games\\copy\\7DaysToDie.exe");
    native.returns("t_find_env", "F:\\Other\\7DaysToDie.exe");
    await settings.autoFind();
    expect(settings.exePath).toBe("F:\\Other\\7DaysToDie.exe");
    expect(settings.libraryPath).toBe("D:/Brindlow/Library");
  });

  test("a library move stores its result and ends running whether it succeeds or not", async () => {
    const settings = useSettingsStore();
    native.fail(
      "t_execute_library_migration",
      "The selected migration destination is invalid.",
    );
    await expect(settings.executeLibraryMigration("/x", {})).rejects.toBe(
      "The selected migration destination is invalid.",
    );
    expect(settings.libraryMigrationRunning).toBe(false);
    native.returns("t_execute_library_migration", {
      newLibraryRoot: "/new",
      movedModIds: [1],
      skippedModIds: [],
    });
    await settings.executeLibraryMigration("/new", { "1": "overwrite" });
    expect(native.sent.at(-1)).toEqual({
      name: "t_execute_library_migration",
      args: { destinationRoot: "/new", decisions: { "1": "overwrite" } },
    });
    expect([settings.libraryPath, settings.libraryPathSource]).toEqual([
      "/new",
      "explicit",
    ]);
  });
});
