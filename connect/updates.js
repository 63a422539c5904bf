"use strict";
// The update panel: shows the running version and the updater's phase, keeps
// the update preferences, and runs check, download and install. It shares
// only the document with connect.js. Every text is set as plain text: the
// status line shows messages that come from the catalog and the system.
(function () {
  const POLL_MS = 1500;
  const WORKING = "İşlem sürüyor…";
  const INSTALL_QUESTION =
    "Bu bilgisayardaki masaüstü uygulaması Inno Setup ile güncellenecek. " +
    "Açık işlemleri önce kaydedin. Bağlı sunucu değişmez.";

  const byId = (id) => document.getElementById(id);
  const section = byId("updates");
  const appVersion = byId("app-version");
  const source = byId("update-source");
  const channel = byId("update-channel");
  const autoCheck = byId("update-auto-check");
  const autoDownload = byId("update-auto-download");
  const checkButton = byId("update-check");
  const downloadButton = byId("update-download");
  const installButton = byId("update-install");
  const status = byId("update-status");

  // Opened outside the program the panel stays exactly as the page has it.
  const bridge = window.__OKD_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  const invoke = (name, args) => bridge.invoke(name, args || {});

  function failureText(error) {
    return typeof error === "string" ? error : String(error && error.message ? error.message : error);
  }

  // The poll answers every 1.5 s, nearly always with what is shown already,
  // and every write makes the engine lay out and repaint the page: only a
  // value that differs from the page's own is written. Comparing with the
  // page, not with the last answer, also puts the state back over the texts
  // an action left on the status line.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setDisabled(button, disabled) {
    if (button.disabled !== disabled) button.disabled = disabled;
  }

  function showState(state) {
    const s = state !== null && typeof state === "object" ? state : {};
    setText(appVersion, "Uygulama v" + s.version + " (build " + s.build + ")");
    if (typeof s.message === "string" && s.message !== "") setText(status, s.message);
    else setText(status, typeof s.phase === "string" ? s.phase : "");
    setDisabled(installButton, s.phase !== "ready");
    setDisabled(downloadButton, s.release === undefined || s.release === null);
  }

  function savePreferences() {
    return invoke("update_preferences", {
      source: source.value.trim(),
      channel: channel.value,
      autoCheck: autoCheck.checked,
      autoDownload: autoDownload.checked,
    });
  }

  // One action at a time on this page; a click meanwhile is dropped.
  let acting = false;

  async function runAction(command) {
    if (acting) return;
    acting = true;
    try {
      // The address typed since the last save goes with the action.
      await savePreferences();
      status.textContent = WORKING;
      showState(await invoke(command));
    } catch (error) {
      status.textContent = "Hata: " + failureText(error);
    } finally {
      acting = false;
    }
  }

  checkButton.addEventListener("click", () => runAction("update_check"));
  downloadButton.addEventListener("click", () => runAction("update_download"));
  installButton.addEventListener("click", () => {
    if (window.confirm(INSTALL_QUESTION)) runAction("update_install");
  });

  // Typing in the address field saves nothing by itself.
  for (const control of [autoCheck, autoDownload, channel]) {
    control.addEventListener("change", () => {
      savePreferences().catch((error) => {
        status.textContent = failureText(error);
      });
    });
  }

  invoke("update_status").then(
    (state) => {
      const s = state !== null && typeof state === "object" ? state : {};
      source.value = typeof s.source === "string" ? s.source : "";
      // A stored value that is no option leaves none selected.
      channel.value = typeof s.channel === "string" ? s.channel : "stable";
      autoCheck.checked = s.auto_check !== false;
      autoDownload.checked = s.auto_download === true;
      showState(s);
    },
    (error) => {
      status.textContent = failureText(error);
    }
  );

  // The poll shows the state but never refills the fields, so unsaved edits
  // stay; it runs during actions too and is never stopped.
  setInterval(() => {
    invoke("update_status").then(showState, () => {});
  }, POLL_MS);

  if (new URLSearchParams(window.location.search).has("updates")) section.scrollIntoView();
})();
