"use strict";
// The connection page: choose a server, test it, save it and connect the
// window; on the server's computer, open or close Tailscale access. Every
// text is set as plain text, never as markup: messages come from servers.
(function () {
  const LOCAL = "127.0.0.1:8000";
  const TAILSCALE_RECHECK_MS = 4000;

  const byId = (id) => document.getElementById(id);
  const radios = document.querySelectorAll('input[name="mode"]');
  const remoteFields = byId("remote-fields");
  const addressInput = byId("address");
  const testButton = byId("test");
  const connectButton = byId("connect");
  const result = byId("result");
  const serverVersion = byId("server-version");
  const helper = byId("helper");
  const tsStatus = byId("ts-status");
  const query = new URLSearchParams(window.location.search);

  function mode() {
    const checked = document.querySelector('input[name="mode"]:checked');
    return checked ? checked.value : "local";
  }

  // Read anew for every command, so a late edit of the field counts.
  function address() {
    return mode() === "remote" ? addressInput.value.trim() : LOCAL;
  }

  // cls: "ok", "err" or nothing for a neutral text.
  function show(text, cls) {
    result.textContent = text;
    if (cls) result.className = cls;
    else result.removeAttribute("class");
  }

  function failureText(error) {
    return typeof error === "string" ? error : String(error && error.message ? error.message : error);
  }

  function setBusy(busy) {
    testButton.disabled = busy;
    connectButton.disabled = busy;
  }

  // 1. The radios work even where nothing else does.
  for (const radio of radios) {
    radio.addEventListener("change", () => {
      remoteFields.hidden = mode() !== "remote";
      show("");
    });
  }

  // 2. Outside the desktop program there is no command bridge.
  const bridge = window.__OKD_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") {
    show("Bu sayfa yalnızca Orvane Keth masaüstü uygulamasında çalışır.", "err");
    return;
  }
  const invoke = (name, args) => bridge.invoke(name, args || {});

  // Shows the server line whatever the outcome, then the test's message.
  // Answers whether the server can be used.
  async function runTest() {
    const answer = await invoke("test_server", { address: address() });
    serverVersion.textContent =
      "Bağlı sunucu: " + answer.origin + " · v" + (answer.backend_version || "bilinmiyor");
    show(answer.message, answer.ok === true ? "ok" : "err");
    return answer.ok === true;
  }

  // The frame of both buttons' sequences: the two buttons disabled meanwhile,
  // the first failure shown, the buttons enabled again whatever happened.
  async function whileBusy(steps) {
    setBusy(true);
    show("Test ediliyor…");
    try {
      await steps();
    } catch (error) {
      show(failureText(error), "err");
    } finally {
      setBusy(false);
    }
  }

  const onTest = () => whileBusy(runTest);

  const onConnect = () =>
    whileBusy(async () => {
      if (!(await runTest())) return;
      await invoke("save_server", { address: address() });
      show("Bağlanılıyor…", "ok");
      await invoke("connect", { address: address() });
    });

  // 3.
  testButton.addEventListener("click", onTest);
  connectButton.addEventListener("click", onConnect);

  function refreshTailscale() {
    invoke("tailscale_info").then(
      (info) => {
        if (!info.installed) tsStatus.textContent = "Tailscale kurulu değil.";
        else if (!info.connected) tsStatus.textContent = "Tailscale kurulu ama bağlı değil.";
        else
          tsStatus.textContent =
            "Tailscale bağlı — bu bilgisayarın adresi: " + info.ip +
            " (uzak istemcide " + info.ip + ":8000 girin)";
      },
      () => {}
    );
  }

  function runHelper(action) {
    invoke("run_tailscale_helper", { action: action }).then(
      () => {
        show("Yönetici penceresi açıldı — işlemi orada onaylayıp sonucu okuyun.", "ok");
        // One re-read per click: the elevated helper needs a moment.
        setTimeout(refreshTailscale, TAILSCALE_RECHECK_MS);
      },
      (error) => show(failureText(error), "err")
    );
  }

  // 4. Both start-up commands go out at once; each goes on when it answers.
  invoke("load_saved").then(
    (answer) => {
      const last = answer ? answer.last_server : null;
      if (typeof last !== "string" || last === "") return;
      let hostPort = last;
      if (hostPort.startsWith("http://")) hostPort = hostPort.slice("http://".length);
      else if (hostPort.startsWith("https://")) hostPort = hostPort.slice("https://".length);
      if (hostPort !== LOCAL) {
        document.querySelector('input[name="mode"][value="remote"]').checked = true;
        remoteFields.hidden = false;
        addressInput.value = last;
      }
      // Coming back to change the server shows the saved one but waits.
      if (!query.has("change")) connectButton.click();
    },
    () => {}
  );

  invoke("helper_available").then(
    (available) => {
      if (available !== true) return;
      helper.hidden = false;
      if (query.get("tailscale") === "1") {
        helper.scrollIntoView({ block: "start" });
        byId("ts-check").focus({ preventScroll: true });
      }
      refreshTailscale();
      byId("ts-enable").addEventListener("click", () => runHelper("enable"));
      byId("ts-disable").addEventListener("click", () => runHelper("disable"));
      byId("ts-check").addEventListener("click", () => runHelper("status"));
    },
    () => {}
  );
})();
