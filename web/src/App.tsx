import { useEffect, useState } from "react";
import { appVersion, inShell, invoke } from "./core/bridge";

// The page's frame; the views arrive with their own work.
export function App() {
  const [machine, setMachine] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!inShell()) return;
    invoke<string>("machine_name")
      .then(setMachine, (e) => setFailure(String(e)))
      .then(() => appVersion())
      .then(setVersion, () => {});
  }, []);

  return (
    <main className="app">
      <img className="logo" src="/logo.png" alt="" width={96} height={96} />
      <h1>Vantrix</h1>
      {version && <p className="muted">Version {version}</p>}
      {!inShell() && <p className="muted">Not running inside the Vantrix shell.</p>}
      {machine && <p data-testid="machine">Running on {machine}</p>}
      {failure && <p className="error">{failure}</p>}
    </main>
  );
}
