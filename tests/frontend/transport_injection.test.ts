import {
  invoke,
  recordingInvoke,
  setTransport,
  type RecordedCommand,
} from "../../frontend/src/api/transport";
import { fakeNative, flush } from "./fake_native";

afterEach(() => setTransport(undefined));

describe("the page's transport", () => {
  test("every client call goes through the transport a test sets", async () => {
    const native = fakeNative().on(
      "t_load_kv",
      (args) => `value of ${String(args.k)}`,
    );
    setTransport(native.invoke);
    await expect(invoke("t_load_kv", { k: "language" })).resolves.toBe(
      "value of language",
    );
    expect(native.sent).toEqual([
      { name: "t_load_kv", args: { k: "language" } },
    ]);
  });

  test("the recorder logs each request as it leaves, then its outcome", async () => {
    const native = fakeNative()
      .returns("t_get_mod_by_id", { id: 1 })
      .fail("t_install_mod", "No mod 7 found in db")
      .hold("t_get_mod_by_id");
    const log: RecordedCommand[] = [];
    const recorded = recordingInvoke(native.invoke, log);
    const read = recorded("t_get_mod_by_id", { id: 9223372036854775807n });
    const install = recorded("t_install_mod", { id: 7 });
    await expect(install).rejects.toBe("No mod 7 found in db");
    expect(log).toEqual([
      {
        name: "t_get_mod_by_id",
        args: '{"id":9223372036854775807}',
        sentAt: expect.any(Number),
      },
      {
        name: "t_install_mod",
        args: '{"id":7}',
        outcome: { ok: false, error: "No mod 7 found in db" },
        sentAt: expect.any(Number),
        answeredAt: expect.any(Number),
      },
    ]);
    await native.release();
    await expect(read).resolves.toEqual({ id: 1 });
    expect(log[0].outcome).toEqual({ ok: true });
    expect(log[0].answeredAt).toBeGreaterThanOrEqual(log[1].sentAt);
  });

  test("held answers wait until released, oldest first", async () => {
    const native = fakeNative()
      .returns("t_load_env", "/game/7DaysToDie.exe")
      .hold("t_load_env");
    const order: string[] = [];
    void native.invoke("t_load_env").then(() => order.push("first"));
    void native.invoke("t_load_env").then(() => order.push("second"));
    await flush();
    expect(order).toEqual([]);
    await native.release("t_load_env");
    expect(order).toEqual(["first", "second"]);
  });
});
