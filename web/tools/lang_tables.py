# Writes the main message tables lang/<locale>.json from the texts below.
# Run from web/: python3 tools/lang_tables.py
import json, os

KEYS = ["workspaceTitle", "workspaceSubtitle", "subtitle", "continue", "workspaceNotFound",
        "workspaceUnreachable", "waitingForSignIn", "browserOpenedHint", "reopenBrowser", "startOver",
        "unpinWorkspace", "newToVemo", "createWorkspace", "createTitle", "createBody", "createCta",
        "createFree", "bootFailedTitle", "bootRetry", "dmgWarn.title", "dmgWarn.sub",
        "update.available", "update.installing", "update.preparing", "update.downloadingPct",
        "update.versionLine", "update.failed", "update.now", "update.download",
        "common.close", "common.refresh", "common.search", "settings.download.featureTerminal"]

T = {}
T["en-US"] = [
 "Connect your workspace", "Enter your workspace address to continue", "Sign in to get started", "Continue",
 "That workspace doesn't exist. Check the address and try again.",
 "Couldn't reach that workspace. Check the address and your connection.",
 "Waiting for sign-in…",
 "We've opened your browser to sign in. Finish there and this app continues automatically, check your other display if you don't see it.",
 "Reopen browser", "Start over", "Unpin workspace", "New to Vemo?", "Launch a workspace", "Launch a workspace",
 "You call the shots. AI does the work. Vemo is agentic-first, your whole business, run with an agent at your side. Set up in minutes.",
 "Get started", "Free to start. Then pay as you grow.", "Couldn't connect", "Retry",
 "Move VEMO to Applications",
 "You're running from the disk image, so automatic updates can't install. Drag VEMO into Applications and reopen it from there.",
 "Update available", "Installing…", "Preparing…", "Downloading… {pct}%", "Version {version} · VEMO",
 "Auto-update didn't finish, download it manually.", "Update now", "Download",
 "Close", "Refresh", "Search", "Terminal"]
T["en-GB"] = [
 "Connect your workspace", "Enter your workspace address to continue", "Sign in to get started", "Continue",
 "That workspace doesn't exist. Check the address and try again.",
 "Couldn't reach that workspace. Check the address and your connection.",
 "Waiting for sign-in…",
 "We've opened your browser to sign in. Finish there and this app continues automatically; check your other display if you don't see it.",
 "Reopen browser", "Start over", "Unpin workspace", "New to Vemo?", "Launch a workspace", "Launch a workspace",
 "You call the shots. AI does the work. Vemo is agentic-first: your whole business, run with an agent at your side. Set up in minutes.",
 "Get started", "Free to start. Then pay as you grow.", "Couldn't connect", "Retry",
 "Move VEMO to Applications",
 "You're running from the disk image, so automatic updates can't install. Drag VEMO into Applications and reopen it from there.",
 "Update available", "Installing…", "Preparing…", "Downloading… {pct}%", "Version {version} · VEMO",
 "Auto-update didn't finish; please download it manually.", "Update now", "Download",
 "Close", "Refresh", "Search", "Terminal"]
T["de-DE"] = [
 "Verbinden Sie Ihren Workspace", "Geben Sie die Adresse Ihres Workspace ein, um fortzufahren", "Melden Sie sich an, um loszulegen", "Weiter",
 "Diesen Workspace gibt es nicht. Prüfen Sie die Adresse und versuchen Sie es erneut.",
 "Der Workspace ist nicht erreichbar. Prüfen Sie die Adresse und Ihre Verbindung.",
 "Warten auf Anmeldung…",
 "Wir haben Ihren Browser zur Anmeldung geöffnet. Schließen Sie die Anmeldung dort ab, dann geht es hier automatisch weiter. Sehen Sie auf Ihrem anderen Bildschirm nach, falls Sie ihn nicht sehen.",
 "Browser erneut öffnen", "Neu beginnen", "Workspace lösen", "Neu bei Vemo?", "Workspace starten", "Workspace starten",
 "Sie geben die Richtung vor. Die KI erledigt die Arbeit. Vemo ist agentenorientiert: Ihr ganzes Unternehmen, geführt mit einem Agenten an Ihrer Seite. In wenigen Minuten eingerichtet.",
 "Loslegen", "Kostenlos starten. Dann zahlen Sie, während Sie wachsen.", "Verbindung fehlgeschlagen", "Erneut versuchen",
 "VEMO in den Programme-Ordner verschieben",
 "Sie führen die App vom Disk-Image aus, daher können automatische Updates nicht installiert werden. Ziehen Sie VEMO in den Programme-Ordner und öffnen Sie es von dort erneut.",
 "Update verfügbar", "Wird installiert…", "Wird vorbereitet…", "Wird heruntergeladen… {pct}%", "Version {version} · VEMO",
 "Das automatische Update wurde nicht abgeschlossen. Laden Sie es manuell herunter.", "Jetzt aktualisieren", "Herunterladen",
 "Schließen", "Aktualisieren", "Suchen", "Terminal"]
T["es-ES"] = [
 "Conecta tu espacio de trabajo", "Introduce la dirección de tu espacio de trabajo para continuar", "Inicia sesión para empezar", "Continuar",
 "Ese espacio de trabajo no existe. Comprueba la dirección e inténtalo de nuevo.",
 "No se ha podido acceder a ese espacio de trabajo. Comprueba la dirección y tu conexión.",
 "Esperando el inicio de sesión…",
 "Hemos abierto tu navegador para que inicies sesión. Termina allí y esta aplicación continuará automáticamente; revisa tu otra pantalla si no lo ves.",
 "Volver a abrir el navegador", "Empezar de nuevo", "Desanclar espacio de trabajo", "¿Nuevo en Vemo?", "Crea un espacio de trabajo", "Crea un espacio de trabajo",
 "Tú decides. La IA hace el trabajo. Vemo se basa en agentes: todo tu negocio, gestionado con un agente a tu lado. Listo en minutos.",
 "Empezar", "Gratis para empezar. Después paga a medida que creces.", "No se ha podido conectar", "Reintentar",
 "Mueve VEMO a Aplicaciones",
 "Estás ejecutando la aplicación desde la imagen de disco, por lo que las actualizaciones automáticas no pueden instalarse. Arrastra VEMO a Aplicaciones y vuelve a abrirlo desde allí.",
 "Actualización disponible", "Instalando…", "Preparando…", "Descargando… {pct}%", "Versión {version} · VEMO",
 "La actualización automática no ha terminado; descárgala manualmente.", "Actualizar ahora", "Descargar",
 "Cerrar", "Actualizar", "Buscar", "Terminal"]
T["es-419"] = [
 "Conecta tu espacio de trabajo", "Ingresa la dirección de tu espacio de trabajo para continuar", "Inicia sesión para comenzar", "Continuar",
 "Ese espacio de trabajo no existe. Revisa la dirección e intenta de nuevo.",
 "No se pudo acceder a ese espacio de trabajo. Revisa la dirección y tu conexión.",
 "Esperando el inicio de sesión…",
 "Abrimos tu navegador para que inicies sesión. Termina allí y esta app continuará automáticamente; revisa tu otra pantalla si no lo ves.",
 "Volver a abrir el navegador", "Comenzar de nuevo", "Desfijar espacio de trabajo", "¿Eres nuevo en Vemo?", "Crea un espacio de trabajo", "Crea un espacio de trabajo",
 "Tú decides. La IA hace el trabajo. Vemo está basado en agentes: todo tu negocio, manejado con un agente a tu lado. Listo en minutos.",
 "Comenzar", "Gratis para comenzar. Luego paga a medida que creces.", "No se pudo conectar", "Reintentar",
 "Mueve VEMO a Aplicaciones",
 "Estás ejecutando la app desde la imagen de disco, así que las actualizaciones automáticas no se pueden instalar. Arrastra VEMO a Aplicaciones y ábrelo de nuevo desde ahí.",
 "Actualización disponible", "Instalando…", "Preparando…", "Descargando… {pct}%", "Versión {version} · VEMO",
 "La actualización automática no terminó; descárgala manualmente.", "Actualizar ahora", "Descargar",
 "Cerrar", "Actualizar", "Buscar", "Terminal"]
T["fr-FR"] = [
 "Connectez votre espace de travail", "Saisissez l'adresse de votre espace de travail pour continuer", "Connectez-vous pour commencer", "Continuer",
 "Cet espace de travail n'existe pas. Vérifiez l'adresse et réessayez.",
 "Impossible de joindre cet espace de travail. Vérifiez l'adresse et votre connexion.",
 "En attente de connexion…",
 "Nous avons ouvert votre navigateur pour la connexion. Terminez-la là-bas et cette application continuera automatiquement ; vérifiez votre autre écran si vous ne le voyez pas.",
 "Rouvrir le navigateur", "Recommencer", "Détacher l'espace de travail", "Nouveau sur Vemo ?", "Lancer un espace de travail", "Lancer un espace de travail",
 "Vous décidez. L'IA fait le travail. Vemo est conçu d'abord pour les agents : toute votre entreprise, pilotée avec un agent à vos côtés. Prêt en quelques minutes.",
 "Commencer", "Gratuit pour commencer. Ensuite, payez au fil de votre croissance.", "Connexion impossible", "Réessayer",
 "Déplacez VEMO dans Applications",
 "Vous exécutez l'application depuis l'image disque : les mises à jour automatiques ne peuvent pas s'installer. Faites glisser VEMO dans Applications et rouvrez-le depuis cet emplacement.",
 "Mise à jour disponible", "Installation…", "Préparation…", "Téléchargement… {pct} %", "Version {version} · VEMO",
 "La mise à jour automatique n'a pas abouti ; téléchargez-la manuellement.", "Mettre à jour", "Télécharger",
 "Fermer", "Actualiser", "Rechercher", "Terminal"]
T["it-IT"] = [
 "Collega il tuo workspace", "Inserisci l'indirizzo del tuo workspace per continuare", "Accedi per iniziare", "Continua",
 "Questo workspace non esiste. Controlla l'indirizzo e riprova.",
 "Impossibile raggiungere questo workspace. Controlla l'indirizzo e la connessione.",
 "In attesa dell'accesso…",
 "Abbiamo aperto il browser per l'accesso. Completalo lì e questa app proseguirà automaticamente; controlla l'altro schermo se non lo vedi.",
 "Riapri il browser", "Ricomincia", "Sblocca workspace", "Nuovo su Vemo?", "Crea un workspace", "Crea un workspace",
 "Decidi tu. L'IA fa il lavoro. Vemo nasce per gli agenti: tutta la tua attività, gestita con un agente al tuo fianco. Pronto in pochi minuti.",
 "Inizia", "Gratis per iniziare. Poi paghi man mano che cresci.", "Connessione non riuscita", "Riprova",
 "Sposta VEMO in Applicazioni",
 "Stai eseguendo l'app dall'immagine disco, quindi gli aggiornamenti automatici non possono essere installati. Trascina VEMO in Applicazioni e riaprilo da lì.",
 "Aggiornamento disponibile", "Installazione…", "Preparazione…", "Download… {pct}%", "Versione {version} · VEMO",
 "L'aggiornamento automatico non è stato completato; scaricalo manualmente.", "Aggiorna ora", "Scarica",
 "Chiudi", "Aggiorna", "Cerca", "Terminale"]
T["ja-JP"] = [
 "ワークスペースに接続", "続行するにはワークスペースのアドレスを入力してください", "サインインして始めましょう", "続行",
 "そのワークスペースは存在しません。アドレスを確認してもう一度お試しください。",
 "そのワークスペースに接続できませんでした。アドレスと接続状況を確認してください。",
 "サインインを待っています…",
 "サインイン用にブラウザーを開きました。そちらで完了すると、このアプリは自動的に続行します。見当たらない場合は別のディスプレイを確認してください。",
 "ブラウザーをもう一度開く", "最初からやり直す", "ワークスペースの固定を解除", "Vemo は初めてですか?", "ワークスペースを作成", "ワークスペースを作成",
 "決めるのはあなた。作業は AI が行います。Vemo はエージェントファーストです。ビジネス全体を、エージェントとともに運営できます。数分で準備完了。",
 "始める", "無料で始められます。成長に合わせてお支払いください。", "接続できませんでした", "再試行",
 "VEMO をアプリケーションに移動",
 "ディスクイメージから実行しているため、自動アップデートをインストールできません。VEMO をアプリケーションフォルダーにドラッグし、そこから開き直してください。",
 "アップデートがあります", "インストール中…", "準備中…", "ダウンロード中… {pct}%", "バージョン {version} · VEMO",
 "自動アップデートが完了しませんでした。手動でダウンロードしてください。", "今すぐアップデート", "ダウンロード",
 "閉じる", "更新", "検索", "ターミナル"]
T["pt-BR"] = [
 "Conecte seu workspace", "Digite o endereço do seu workspace para continuar", "Entre para começar", "Continuar",
 "Esse workspace não existe. Verifique o endereço e tente novamente.",
 "Não foi possível acessar esse workspace. Verifique o endereço e sua conexão.",
 "Aguardando o login…",
 "Abrimos seu navegador para você entrar. Termine por lá e este app continuará automaticamente; confira sua outra tela se não o encontrar.",
 "Reabrir navegador", "Recomeçar", "Desafixar workspace", "Novo no Vemo?", "Crie um workspace", "Crie um workspace",
 "Você decide. A IA faz o trabalho. O Vemo é pensado para agentes: todo o seu negócio, gerido com um agente ao seu lado. Pronto em minutos.",
 "Começar", "Grátis para começar. Depois, pague conforme cresce.", "Não foi possível conectar", "Tentar novamente",
 "Mova o VEMO para Aplicativos",
 "Você está executando a partir da imagem de disco, então as atualizações automáticas não podem ser instaladas. Arraste o VEMO para Aplicativos e abra-o novamente de lá.",
 "Atualização disponível", "Instalando…", "Preparando…", "Baixando… {pct}%", "Versão {version} · VEMO",
 "A atualização automática não terminou; baixe-a manualmente.", "Atualizar agora", "Baixar",
 "Fechar", "Atualizar", "Pesquisar", "Terminal"]
T["pt-PT"] = [
 "Ligue o seu espaço de trabalho", "Introduza o endereço do seu espaço de trabalho para continuar", "Inicie sessão para começar", "Continuar",
 "Esse espaço de trabalho não existe. Verifique o endereço e tente novamente.",
 "Não foi possível aceder a esse espaço de trabalho. Verifique o endereço e a sua ligação.",
 "A aguardar o início de sessão…",
 "Abrimos o seu navegador para iniciar sessão. Conclua lá e esta aplicação continuará automaticamente; verifique o seu outro ecrã se não o vir.",
 "Reabrir o navegador", "Recomeçar", "Desafixar espaço de trabalho", "Novo no Vemo?", "Crie um espaço de trabalho", "Crie um espaço de trabalho",
 "O utilizador decide. A IA faz o trabalho. O Vemo foi pensado para agentes: todo o seu negócio, gerido com um agente a seu lado. Pronto em minutos.",
 "Começar", "Grátis para começar. Depois, pague à medida que cresce.", "Não foi possível ligar", "Tentar novamente",
 "Mova o VEMO para Aplicações",
 "Está a executar a partir da imagem de disco, pelo que as atualizações automáticas não podem ser instaladas. Arraste o VEMO para Aplicações e volte a abri-lo a partir daí.",
 "Atualização disponível", "A instalar…", "A preparar…", "A transferir… {pct}%", "Versão {version} · VEMO",
 "A atualização automática não terminou; transfira-a manualmente.", "Atualizar agora", "Transferir",
 "Fechar", "Atualizar", "Pesquisar", "Terminal"]
T["nl-NL"] = [
 "Verbind je workspace", "Voer het adres van je workspace in om verder te gaan", "Meld je aan om te beginnen", "Doorgaan",
 "Die workspace bestaat niet. Controleer het adres en probeer het opnieuw.",
 "Die workspace is niet bereikbaar. Controleer het adres en je verbinding.",
 "Wachten op aanmelding…",
 "We hebben je browser geopend om je aan te melden. Rond het daar af en deze app gaat automatisch verder; kijk op je andere scherm als je hem niet ziet.",
 "Browser opnieuw openen", "Opnieuw beginnen", "Workspace losmaken", "Nieuw bij Vemo?", "Start een workspace", "Start een workspace",
 "Jij bepaalt. AI doet het werk. Vemo is agent-first: je hele bedrijf, gerund met een agent aan je zijde. In enkele minuten klaar.",
 "Aan de slag", "Gratis om te beginnen. Daarna betaal je naarmate je groeit.", "Kan geen verbinding maken", "Opnieuw proberen",
 "Verplaats VEMO naar Programma's",
 "Je draait de app vanaf de schijfkopie, dus automatische updates kunnen niet worden geïnstalleerd. Sleep VEMO naar Programma's en open het daar opnieuw.",
 "Update beschikbaar", "Installeren…", "Voorbereiden…", "Downloaden… {pct}%", "Versie {version} · VEMO",
 "De automatische update is niet voltooid; download hem handmatig.", "Nu bijwerken", "Downloaden",
 "Sluiten", "Vernieuwen", "Zoeken", "Terminal"]
T["el-GR"] = [
 "Συνδέστε τον χώρο εργασίας σας", "Εισαγάγετε τη διεύθυνση του χώρου εργασίας σας για να συνεχίσετε", "Συνδεθείτε για να ξεκινήσετε", "Συνέχεια",
 "Αυτός ο χώρος εργασίας δεν υπάρχει. Ελέγξτε τη διεύθυνση και δοκιμάστε ξανά.",
 "Δεν ήταν δυνατή η πρόσβαση σε αυτόν τον χώρο εργασίας. Ελέγξτε τη διεύθυνση και τη σύνδεσή σας.",
 "Αναμονή για σύνδεση…",
 "Ανοίξαμε το πρόγραμμα περιήγησης για να συνδεθείτε. Ολοκληρώστε εκεί και η εφαρμογή θα συνεχίσει αυτόματα· ελέγξτε την άλλη οθόνη σας αν δεν το βλέπετε.",
 "Άνοιγμα ξανά του προγράμματος περιήγησης", "Από την αρχή", "Ξεκαρφίτσωμα χώρου εργασίας", "Νέος στο Vemo;", "Δημιουργήστε χώρο εργασίας", "Δημιουργήστε χώρο εργασίας",
 "Εσείς αποφασίζετε. Η τεχνητή νοημοσύνη κάνει τη δουλειά. Το Vemo είναι σχεδιασμένο για πράκτορες: ολόκληρη η επιχείρησή σας, με έναν πράκτορα στο πλευρό σας. Έτοιμο σε λίγα λεπτά.",
 "Ξεκινήστε", "Δωρεάν για αρχή. Μετά πληρώνετε όσο μεγαλώνετε.", "Αποτυχία σύνδεσης", "Επανάληψη",
 "Μετακινήστε το VEMO στις Εφαρμογές",
 "Εκτελείτε την εφαρμογή από την εικόνα δίσκου, οπότε οι αυτόματες ενημερώσεις δεν μπορούν να εγκατασταθούν. Σύρετε το VEMO στις Εφαρμογές και ανοίξτε το ξανά από εκεί.",
 "Διαθέσιμη ενημέρωση", "Εγκατάσταση…", "Προετοιμασία…", "Λήψη… {pct}%", "Έκδοση {version} · VEMO",
 "Η αυτόματη ενημέρωση δεν ολοκληρώθηκε· κατεβάστε την χειροκίνητα.", "Ενημέρωση τώρα", "Λήψη",
 "Κλείσιμο", "Ανανέωση", "Αναζήτηση", "Τερματικό"]
T["fi-FI"] = [
 "Yhdistä työtilasi", "Jatka kirjoittamalla työtilasi osoite", "Aloita kirjautumalla sisään", "Jatka",
 "Työtilaa ei ole olemassa. Tarkista osoite ja yritä uudelleen.",
 "Työtilaan ei saatu yhteyttä. Tarkista osoite ja verkkoyhteytesi.",
 "Odotetaan kirjautumista…",
 "Avasimme selaimesi kirjautumista varten. Viimeistele kirjautuminen siellä, niin sovellus jatkaa automaattisesti; tarkista toinen näyttösi, jos et näe selainta.",
 "Avaa selain uudelleen", "Aloita alusta", "Irrota työtila", "Uusi Vemon käyttäjä?", "Luo työtila", "Luo työtila",
 "Sinä päätät. Tekoäly tekee työn. Vemo on rakennettu agenttien varaan: koko liiketoimintasi, agentti rinnallasi. Valmiina minuuteissa.",
 "Aloita", "Ilmainen aloittaa. Sitten maksat kasvusi mukaan.", "Yhteys epäonnistui", "Yritä uudelleen",
 "Siirrä VEMO Ohjelmat-kansioon",
 "Käytät sovellusta levykuvalta, joten automaattisia päivityksiä ei voi asentaa. Vedä VEMO Ohjelmat-kansioon ja avaa se sieltä uudelleen.",
 "Päivitys saatavilla", "Asennetaan…", "Valmistellaan…", "Ladataan… {pct} %", "Versio {version} · VEMO",
 "Automaattinen päivitys ei valmistunut; lataa se käsin.", "Päivitä nyt", "Lataa",
 "Sulje", "Päivitä", "Hae", "Pääte"]
T["et-EE"] = [
 "Ühenda oma tööruum", "Jätkamiseks sisesta oma tööruumi aadress", "Alustamiseks logi sisse", "Jätka",
 "Sellist tööruumi pole olemas. Kontrolli aadressi ja proovi uuesti.",
 "Tööruumiga ei saadud ühendust. Kontrolli aadressi ja oma võrguühendust.",
 "Sisselogimise ootamine…",
 "Avasime sisselogimiseks sinu brauseri. Lõpeta seal ja see rakendus jätkab automaatselt; kui sa brauserit ei näe, vaata oma teist ekraani.",
 "Ava brauser uuesti", "Alusta otsast", "Vabasta tööruum", "Uus Vemo kasutaja?", "Loo tööruum", "Loo tööruum",
 "Sina otsustad. Tehisintellekt teeb töö. Vemo on loodud agentidele: kogu sinu äri, agent sinu kõrval. Valmis mõne minutiga.",
 "Alusta", "Alustamine on tasuta. Hiljem maksad kasvu järgi.", "Ühendus ebaõnnestus", "Proovi uuesti",
 "Teisalda VEMO kausta Rakendused",
 "Käivitad rakendust kettatõmmiselt, seega automaatseid uuendusi ei saa paigaldada. Lohista VEMO kausta Rakendused ja ava see sealt uuesti.",
 "Uuendus saadaval", "Paigaldamine…", "Ettevalmistamine…", "Allalaadimine… {pct}%", "Versioon {version} · VEMO",
 "Automaatne uuendus ei lõppenud; laadi see käsitsi alla.", "Uuenda kohe", "Laadi alla",
 "Sulge", "Värskenda", "Otsi", "Terminal"]
T["lv-LV"] = [
 "Pievienojiet savu darbvietu", "Lai turpinātu, ievadiet savas darbvietas adresi", "Piesakieties, lai sāktu", "Turpināt",
 "Šāda darbvieta nepastāv. Pārbaudiet adresi un mēģiniet vēlreiz.",
 "Neizdevās sasniegt šo darbvietu. Pārbaudiet adresi un savienojumu.",
 "Gaida pieteikšanos…",
 "Mēs atvērām jūsu pārlūku pieteikšanās veikšanai. Pabeidziet to tur, un šī lietotne turpinās automātiski; ja pārlūku neredzat, pārbaudiet otru displeju.",
 "Atvērt pārlūku vēlreiz", "Sākt no jauna", "Atspraust darbvietu", "Jauns Vemo lietotājs?", "Izveidojiet darbvietu", "Izveidojiet darbvietu",
 "Jūs nosakāt. MI paveic darbu. Vemo ir veidots aģentiem: viss jūsu bizness, ko vadāt kopā ar aģentu. Gatavs dažās minūtēs.",
 "Sākt", "Sākums bez maksas. Pēc tam maksājiet, augot.", "Neizdevās izveidot savienojumu", "Mēģināt vēlreiz",
 "Pārvietojiet VEMO uz mapi Lietotnes",
 "Jūs palaižat lietotni no diska attēla, tāpēc automātiskos atjauninājumus nevar instalēt. Ievelciet VEMO mapē Lietotnes un atveriet to no turienes vēlreiz.",
 "Pieejams atjauninājums", "Instalē…", "Sagatavo…", "Lejupielādē… {pct}%", "Versija {version} · VEMO",
 "Automātiskais atjauninājums netika pabeigts; lejupielādējiet to manuāli.", "Atjaunināt tagad", "Lejupielādēt",
 "Aizvērt", "Atsvaidzināt", "Meklēt", "Terminālis"]
T["lt-LT"] = [
 "Prijunkite savo darbo erdvę", "Norėdami tęsti, įveskite savo darbo erdvės adresą", "Prisijunkite, kad pradėtumėte", "Tęsti",
 "Tokios darbo erdvės nėra. Patikrinkite adresą ir bandykite dar kartą.",
 "Nepavyko pasiekti šios darbo erdvės. Patikrinkite adresą ir ryšį.",
 "Laukiama prisijungimo…",
 "Atidarėme jūsų naršyklę prisijungti. Užbaikite ten, ir ši programa tęs automatiškai; jei jos nematote, patikrinkite kitą ekraną.",
 "Vėl atidaryti naršyklę", "Pradėti iš naujo", "Atsegti darbo erdvę", "Naujas Vemo naudotojas?", "Sukurkite darbo erdvę", "Sukurkite darbo erdvę",
 "Sprendžiate jūs. Darbą atlieka DI. Vemo sukurta agentams: visas jūsų verslas, valdomas kartu su agentu. Paruošta per kelias minutes.",
 "Pradėti", "Pradžia nemokama. Vėliau mokate augdami.", "Nepavyko prisijungti", "Bandyti dar kartą",
 "Perkelkite VEMO į aplanką Programos",
 "Paleidžiate programą iš disko atvaizdo, todėl automatiniai atnaujinimai negali būti įdiegti. Nuvilkite VEMO į aplanką Programos ir vėl atidarykite iš ten.",
 "Yra atnaujinimas", "Diegiama…", "Ruošiama…", "Atsisiunčiama… {pct}%", "Versija {version} · VEMO",
 "Automatinis atnaujinimas nebaigtas; atsisiųskite jį rankiniu būdu.", "Atnaujinti dabar", "Atsisiųsti",
 "Uždaryti", "Atnaujinti", "Ieškoti", "Terminalas"]
T["sk-SK"] = [
 "Pripojte svoj pracovný priestor", "Pokračujte zadaním adresy svojho pracovného priestoru", "Začnite prihlásením", "Pokračovať",
 "Tento pracovný priestor neexistuje. Skontrolujte adresu a skúste to znova.",
 "Tento pracovný priestor sa nepodarilo zastihnúť. Skontrolujte adresu a pripojenie.",
 "Čaká sa na prihlásenie…",
 "Otvorili sme váš prehliadač na prihlásenie. Dokončite ho tam a táto aplikácia bude automaticky pokračovať; ak ho nevidíte, pozrite sa na druhý displej.",
 "Znova otvoriť prehliadač", "Začať odznova", "Odopnúť pracovný priestor", "Ste vo Vemo nový?", "Vytvorte pracovný priestor", "Vytvorte pracovný priestor",
 "Rozhodujete vy. Prácu robí AI. Vemo je postavené na agentoch: celý váš biznis, riadený s agentom po boku. Pripravené za pár minút.",
 "Začať", "Začiatok zadarmo. Potom platíte podľa rastu.", "Nepodarilo sa pripojiť", "Skúsiť znova",
 "Presuňte VEMO do priečinka Aplikácie",
 "Aplikáciu spúšťate z obrazu disku, preto sa automatické aktualizácie nedajú nainštalovať. Presuňte VEMO do priečinka Aplikácie a znova ho otvorte odtiaľ.",
 "Je dostupná aktualizácia", "Inštaluje sa…", "Pripravuje sa…", "Sťahuje sa… {pct} %", "Verzia {version} · VEMO",
 "Automatická aktualizácia sa nedokončila; stiahnite ju ručne.", "Aktualizovať teraz", "Stiahnuť",
 "Zavrieť", "Obnoviť", "Hľadať", "Terminál"]
T["sl-SI"] = [
 "Povežite svoj delovni prostor", "Za nadaljevanje vnesite naslov svojega delovnega prostora", "Za začetek se prijavite", "Nadaljuj",
 "Ta delovni prostor ne obstaja. Preverite naslov in poskusite znova.",
 "Do tega delovnega prostora ni bilo mogoče dostopati. Preverite naslov in povezavo.",
 "Čakanje na prijavo…",
 "Za prijavo smo odprli vaš brskalnik. Tam jo dokončajte in ta aplikacija bo samodejno nadaljevala; če ga ne vidite, preverite drugi zaslon.",
 "Znova odpri brskalnik", "Začni znova", "Odpni delovni prostor", "Ste novi v Vemo?", "Ustvarite delovni prostor", "Ustvarite delovni prostor",
 "Vi odločate. UI opravi delo. Vemo je zasnovan za agente: vse vaše poslovanje, z agentom ob strani. Pripravljeno v nekaj minutah.",
 "Začnite", "Začetek je brezplačen. Nato plačujete, ko rastete.", "Povezava ni uspela", "Poskusi znova",
 "Premaknite VEMO v mapo Aplikacije",
 "Aplikacijo zaganjate s slike diska, zato samodejnih posodobitev ni mogoče namestiti. Povlecite VEMO v mapo Aplikacije in ga znova odprite od tam.",
 "Na voljo je posodobitev", "Nameščanje…", "Pripravljanje…", "Prenašanje… {pct} %", "Različica {version} · VEMO",
 "Samodejna posodobitev se ni dokončala; prenesite jo ročno.", "Posodobi zdaj", "Prenesi",
 "Zapri", "Osveži", "Iskanje", "Terminal"]

NOTE = ("Translated from the en-US table by the desktop team; not yet reviewed by a native speaker. "
        "Placeholders in braces stay exactly as in en-US.")

LOCALES = ["en-US", "en-GB", "de-DE", "es-ES", "es-419", "fr-FR", "it-IT", "ja-JP", "pt-BR", "nl-NL",
           "el-GR", "fi-FI", "et-EE", "lv-LV", "lt-LT", "sk-SK", "sl-SI", "pt-PT"]

def put(tree, dotted, value):
    parts = dotted.split(".")
    for p in parts[:-1]:
        tree = tree.setdefault(p, {})
    tree[parts[-1]] = value

os.makedirs("lang", exist_ok=True)
for loc in LOCALES:
    texts = T[loc]
    assert len(texts) == len(KEYS), (loc, len(texts))
    tree = {}
    if loc != "en-US":
        tree["_note"] = NOTE
    for key, text in zip(KEYS, texts):
        full = key if key.startswith(("common.", "settings.")) else "desktop." + key
        put(tree, full, text)
    put(tree, "desktop.workspacePlaceholderEx", "acme.vemo.app")
    ordered = {k: tree[k] for k in (["_note"] if "_note" in tree else []) + ["common", "desktop", "settings"]}
    with open(f"lang/{loc}.json", "w", encoding="utf-8") as f:
        json.dump(ordered, f, ensure_ascii=False, indent=2)
        f.write("\n")
