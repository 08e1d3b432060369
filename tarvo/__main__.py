from tarvo.tarvo_console import main

raise SystemExit(main())
