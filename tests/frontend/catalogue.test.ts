import { createI18n } from "vue-i18n";
import en from "../../frontend/src/i18n/en";
import zh from "../../frontend/src/i18n/zh";
import { runtimeKey } from "../../frontend/src/i18n";

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(full, value);
    else for (const [k, v] of leaves(value, full)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) =>
  [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("the interface texts", () => {
  const english = leaves(en as Tree);
  const chinese = leaves(zh as Tree);

  test("both languages hold the same keys, in the same order", () => {
    expect([...chinese.keys()]).toEqual([...english.keys()]);
    expect(english.size).toBe(272);
    const perTop = (keys: string[]) =>
      keys.reduce<Record<string, number>>((n, k) => {
        const top = k.split(".")[0];
        n[top] = (n[top] ?? 0) + 1;
        return n;
      }, {});
    expect(perTop([...english.keys()])).toEqual({
      nav: 5,
      about: 30,
      mymods: 190,
      sets: 28,
      settings: 19,
    });
  });

  test("every key has the same placeholders in both languages", () => {
    const differing = [...english.keys()].filter(
      (key) =>
        JSON.stringify(placeholders(english.get(key)!)) !==
        JSON.stringify(placeholders(chinese.get(key)!)),
    );
    expect(differing).toEqual([]);
    const used = new Set([...english.values()].flatMap(placeholders));
    expect([...used].sort()).toEqual(
      [
        "conflicts",
        "count",
        "details",
        "modsRoot",
        "moved",
        "name",
        "skipped",
        "status",
        "version",
      ].sort(),
    );
  });

  test("no text holds markup, plural bars, links or empty braces", () => {
    const bad = [...english, ...chinese].filter(
      ([, text]) => /[<>|@$]|\{\}/.test(text) || text === "",
    );
    expect(bad).toEqual([]);
  });

  test("two English texts keep the blank that separates them from their value", () => {
    expect(english.get("mymods.dialog.game_path")).toBe("Game Path: ");
    expect(english.get("mymods.dialog.library_path_source")).toBe(
      "Current source: ",
    );
  });

  const i18n = (locale: "en" | "zh") =>
    createI18n({
      legacy: false,
      locale,
      fallbackLocale: "en",
      messages: { en, zh },
      missingWarn: false,
      fallbackWarn: false,
    }).global;

  test.each([
    [
      "en",
      "mymods.dialog.migration_complete",
      { moved: 3, skipped: 1 },
      "Migration complete: moved 3, skipped 1.",
    ],
    [
      "zh",
      "mymods.dialog.migration_complete",
      { moved: 3, skipped: 1 },
      "迁移完成：已移动 3 个，跳过 1 个。",
    ],
    [
      "en",
      "settings.game_profiles.inspect_success",
      { status: "missing" },
      "Inspection complete. Current status: missing.",
    ],
    [
      "zh",
      "settings.game_profiles.inspect_success",
      { status: "missing" },
      "检查完成，当前状态：missing。",
    ],
    [
      "en",
      "mymods.update.found",
      { version: "1.2.8" },
      "New version found: v1.2.8. Download and install now?",
    ],
    [
      "zh",
      "sets.confirm_remove_mod_from_set",
      { name: "Alpha" },
      "确定要将「Alpha」从该集合中移除吗？",
    ],
  ] as const)("%s %s fills its placeholders", (locale, key, values, text) => {
    expect(i18n(locale).t(key, values)).toBe(text);
  });

  test("a word received at run time without an entry shows its full key", () => {
    const t = i18n("zh").t;
    expect(t(runtimeKey("status", "installed"))).toBe("状态正常");
    expect(t(runtimeKey("status", "exploded"))).toBe(
      "mymods.health.status.exploded",
    );
    expect(t(runtimeKey("issue_type", "target_exists"))).toBe("目标目录已存在");
    expect(t(runtimeKey("operation_kind", "install"))).toBe("安装");
    expect(t(runtimeKey("operation_status", "needs_confirmation"))).toBe(
      "待确认",
    );
    expect(t(runtimeKey("operation_stage", "preflight"))).toBe(
      "mymods.health.operation_stage.preflight",
    );
    expect(t(runtimeKey("actions", "mark_not_installed"))).toBe("标记为未安装");
  });
});
